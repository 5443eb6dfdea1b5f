/* The C library's brk, through the vDSO. Its own (glibc's __brk on i386)
 * enters the kernel with int 0x80, since it may run before the thread's
 * block that holds the vDSO's entry is set; it runs three times at the first
 * malloc of every start, and on a virtual machine an int 0x80 costs some
 * 5 us (the kernel asks the interrupt controller whether it was a real
 * interrupt), a call through the vDSO 0.2. The linker sends the library's
 * calls here (--wrap=__brk, CMakeLists.txt); the brk calls made before the
 * thread's block are not calls of __brk, and stay its own. What it does is
 * __brk's: the break asked for, or -1 with ENOMEM, and the break the kernel
 * answered kept where sbrk reads it. */
#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void *__curbrk;

extern "C" int __wrap___brk(void *address)
{
    void *now = reinterpret_cast<void *>(syscall(SYS_brk, address));
    __curbrk = now;
    if (now < address) {
        errno = ENOMEM;
        return -1;
    }
    return 0;
}
