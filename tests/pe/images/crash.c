/* Faults, one as CRASH names it: the image says where the faulting
 * instruction is ("at 0x...") on standard output before it runs it, and the
 * runner must say the exception as Windows would and end with its code.
 * A fault in the layer's code (strlen given NULL) is said there. */
#include "image.h"

IMPORT void *WINAPI GetModuleHandleW(const WCHAR *name);
IMPORT void *WINAPI GetProcAddress(void *module, const char *name);

/* Each fault at a label of its own, whose address the image prints. */
#define FAULT(name, code) \
    extern char name[];   \
    __asm__(".text\n.globl _" #name "\n_" #name ":\n" code "\nret\n")

FAULT(null_write, "movl $1, 0");
FAULT(null_read, "movl 0, %eax");
FAULT(breakpoint, "int3");
FAULT(illegal, "ud2");
FAULT(privileged, "hlt");
FAULT(divide, "idivl _zero"); /* by zero whatever the dividend */

int zero;

typedef void (*code_fn)(void);
typedef unsigned (*strlen_fn)(const char *text);

static void say_hex(unsigned n)
{
    char text[11] = "0x";
    for (int i = 0; i < 8; i++)
        text[2 + i] = "0123456789ABCDEF"[n >> (28 - 4 * i) & 0xf];
    text[10] = 0;
    say(text);
}

static void at(const void *where)
{
    say("at ");
    say_hex((unsigned)where);
    say("\n");
}

/* Deep enough to run out of any stack; the frame is written so that it is used. */
__attribute__((noinline)) static unsigned recurse(unsigned depth)
{
    volatile char frame[2000]; /* below a page: no stack probe, which would need the runtime */
    frame[0] = (char)depth;
    if (depth == 0xffffffff) /* never: a 32-bit stack runs out long before */
        return 0;
    return recurse(depth + 1) + frame[0];
}

static int is(const WCHAR *value, const char *name)
{
    while (*name && *value == (WCHAR)*name) {
        value++;
        name++;
    }
    return !*name && !*value;
}

int start(void)
{
    WCHAR what[32];
    if (!GetEnvironmentVariableW(L"CRASH", what, 32))
        return 1;
    const struct {
        const char *name;
        char *code;
    } faults[] = {{"null-write", null_write}, {"null-read", null_read}, {"int3", breakpoint},
                  {"ud2", illegal},           {"hlt", privileged},     {"divide", divide}};
    for (unsigned i = 0; i < sizeof(faults) / sizeof(faults[0]); i++)
        if (is(what, faults[i].name)) {
            at(faults[i].code);
            ((code_fn)faults[i].code)();
        }
    if (is(what, "execute")) {
        at(0);
        ((code_fn)0)();
    }
    if (is(what, "stack"))
        return (int)recurse(0);
    if (is(what, "layer")) {
        strlen_fn length = (strlen_fn)GetProcAddress(GetModuleHandleW(L"ucrtbase.dll"), "strlen");
        return (int)length(0);
    }
    return 2;
}
