/* Case folding, as every case-insensitive name comparison of the layer does
 * it: one text folded unit by unit, 10,000 times. Counted with callgrind
 * (bench/README.md), on this commit and on the one before:
 *
 *   valgrind --tool=callgrind build/bench/fold_driver latin1
 */
#include <stdio.h>
#include <string.h>

#include <string>

#include "base/text.h"

int main(int argc, char **argv)
{
    static const struct {
        const char *name;
        std::u16string text;
    } texts[] = {
        {"ascii", u"Program Files\\Tool.EXE"},
        {"latin1", u"R\u00e9sum\u00e9 \u00c9DITION fran\u00e7aise"},
        {"cyrillic", u"\u041f\u0420\u0418\u0412\u0415\u0422 \u043c\u0438\u0440"},
        {"cjk", u"\u6587\u66f8\u30d5\u30a9\u30eb\u30c0\u6587\u66f8"},
    };
    const char *which = argc > 1 ? argv[1] : "ascii";
    for (auto &t : texts) {
        if (strcmp(t.name, which))
            continue;
        unsigned sum = 0;
        for (int r = 0; r < 10000; r++) {
            std::u16string s = t.text;
            for (auto &c : s)
                c = kivo::fold_case(c);
            sum += s[r % s.size()];
            asm volatile("" ::: "memory");
        }
        printf("%s %u\n", t.name, sum);
        return 0;
    }
    fprintf(stderr, "fold_driver: no text %s (ascii, latin1, cyrillic, cjk)\n", which);
    return 2;
}
