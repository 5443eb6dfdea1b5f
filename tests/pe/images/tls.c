/* Static TLS without callbacks: the block must be a copy of the template as
 * the image holds it once relocated (an address in it is read), followed by
 * the zero fill, and the index must be written. Built at its preferred base
 * and, as tls-high.exe, at a base the runner can never have (0xffff0000, its
 * size made to reach past the last page of a 32-bit process): a relocated
 * image, whose every address here moves. Exit code 42 when all holds. */
#include "image.h"

struct block {
    int counter;
    const char *text;
};

DWORD _tls_index = 0x5a5a; /* the loader writes the image's index, 0 */
__attribute__((section(".tls"))) struct block tls_template = {41, "the thread's block\n"};
const struct tls_directory _tls_used = {&tls_template, &tls_template + 1, &_tls_index, 0, 64, 0};

/* Where the image is, against the base its headers prefer (which no loader relocates). */
static const char *const where[] = {"at its base\n", "relocated\n"};

static int relocated(void)
{
    const char *nt = __ImageBase + *(const DWORD *)(__ImageBase + 0x3c);
    return __ImageBase != (const char *)*(const DWORD *)(nt + 52);
}

void start(void)
{
    if (_tls_index != 0)
        ExitProcess(10);
    struct block *b = tls_block(_tls_index);
    if (!b || b == &tls_template)
        ExitProcess(11);
    say(b->text);
    for (const unsigned char *zero = (const unsigned char *)(b + 1); zero < (const unsigned char *)(b + 1) + 64; zero++)
        if (*zero)
            ExitProcess(12);
    b->counter++;
    if (tls_template.counter != 41)
        ExitProcess(13);
    say(where[relocated()]);
    ExitProcess((unsigned)b->counter);
}
