/* The names the image is given: its path in the process parameters and the
 * first word of its command line, each on a line (ASCII names only). */
#include "image.h"

struct unicode_string {
    unsigned short length, maximum;
    const WCHAR *text;
};

static void say_wide(const struct unicode_string *s, int first_word)
{
    char text[1024];
    unsigned n = 0, quoted = 0;
    for (unsigned i = 0; i < s->length / 2 && n < sizeof(text) - 2; i++) {
        WCHAR c = s->text[i];
        if (first_word && c == '"') {
            quoted = !quoted;
            continue;
        }
        if (first_word && !quoted && (c == ' ' || c == '\t'))
            break;
        text[n++] = c < 0x80 ? (char)c : '?';
    }
    text[n++] = '\n';
    text[n] = 0;
    say(text);
}

int start(void)
{
    const char *peb, *parameters;
    __asm__ volatile("movl %%fs:0x30, %0" : "=r"(peb));
    parameters = *(const char *const *)(peb + 0x10);
    say_wide((const struct unicode_string *)(parameters + 0x38), 0); /* ImagePathName */
    say_wide((const struct unicode_string *)(parameters + 0x40), 1); /* CommandLine */
    return 0;
}
