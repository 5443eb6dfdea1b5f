/* What the test images of the PE runner call, declared here rather than taken
 * from any Windows header: they are built with -nostdlib, and start in
 * start() (the linker's entry, _start). */
#ifndef PE_TEST_IMAGE_H
#define PE_TEST_IMAGE_H

typedef unsigned int DWORD;
typedef int BOOL;
typedef void *HANDLE;
typedef unsigned short WCHAR;

#define WINAPI __attribute__((stdcall))
#define IMPORT __declspec(dllimport)

IMPORT HANDLE WINAPI GetStdHandle(DWORD which);
IMPORT BOOL WINAPI WriteFile(HANDLE file, const void *data, DWORD size, DWORD *written, void *overlapped);
IMPORT DWORD WINAPI GetEnvironmentVariableW(const WCHAR *name, WCHAR *value, DWORD size);
IMPORT __attribute__((noreturn)) void WINAPI ExitProcess(unsigned code);

/* The image's own base: the linker's __ImageBase. */
extern char __ImageBase[];

/* A PIMAGE_TLS_CALLBACK, and the TLS directory the linker finds as _tls_used. */
typedef void(WINAPI *tls_callback)(void *module, DWORD reason, void *reserved);
struct tls_directory {
    const void *template_start, *template_end;
    DWORD *index;
    const tls_callback *callbacks;
    DWORD zero_fill, characteristics;
};

/* The thread's TLS block of this image: fs:[0x2c] holds the TLS array. */
static inline void *tls_block(DWORD index)
{
    void **array;
    __asm__ volatile("movl %%fs:0x2c, %0" : "=r"(array));
    return array ? array[index] : 0;
}

static inline void say(const char *text)
{
    DWORD length = 0, written;
    while (text[length])
        length++;
    WriteFile(GetStdHandle((DWORD)-11), text, length, &written, 0);
}

static inline void say_number(unsigned n)
{
    char text[12];
    int at = sizeof(text) - 1;
    text[at] = 0;
    do
        text[--at] = (char)('0' + n % 10);
    while (n /= 10);
    say(text + at);
}

#endif
