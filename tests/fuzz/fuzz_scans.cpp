/* The block scans that every build runs (include/kivo/overread.h): wcslen,
 * the formatters' plain %s, and the join of the child's arguments
 * (build_command_line). Each string ends at a page's end, before a page that
 * may not be read (tests/tables/page_end.h), so that a block read across it
 * is a crash; and each result is compared with a plain loop written here, so
 * that a wrong one is a finding too. The scans themselves are not
 * instrumented by AddressSanitizer; the guard page and the comparison stand
 * in for it.
 *
 * Input: a mode byte (its low two bits: 0 wcslen, 1 %s, 2 and 3 the join; for
 * %s, bits 2-5 the length of a literal before the %s), a byte for the
 * capacity of %s's buffer (below 128: that many units; else room for the
 * whole text and that many less 128 more), then the text as UTF-8 (bytes that
 * are not become U+DC80 + the byte). For wcslen and %s the string ends at the
 * first 0x00 byte and the rest follows its terminator up to the page's end;
 * for the join, the 0x00 bytes separate the arguments (at most eight), each
 * at a page's end of its own. */
#include <stdarg.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#include "cmdline.h"
#include "fuzz_input.h"
#include "page_end.h"

namespace {

const size_t max_args = 8;

/* A slot for each argument, one for the string and one for %s's output. */
page_end &pages()
{
    static page_end guarded(max_args + 2, 8192);
    return guarded;
}
const size_t text_slot = max_args, output_slot = max_args + 1;

size_t reference_length(const char16_t *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

/* The quoting rules of cmdline.h, one character at a time. */
std::u16string reference_join(const std::vector<std::u16string> &args)
{
    std::u16string out;
    for (size_t k = 0; k < args.size(); k++) {
        const std::u16string &a = args[k];
        if (k)
            out += u' ';
        bool enclosed = a.empty() || a.find_first_of(u" \t") != std::u16string::npos;
        if (enclosed)
            out += u'"';
        size_t backslashes = 0;
        for (char16_t c : a) {
            if (c == u'\\') {
                backslashes++;
                out += c;
                continue;
            }
            if (c == u'"')
                out.append(backslashes + 1, u'\\');
            backslashes = 0;
            out += c;
        }
        if (enclosed) {
            out.append(backslashes, u'\\');
            out += u'"';
        }
    }
    return out;
}

int format_wide(char16_t *buf, size_t cap, const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = __stdio_common_vswprintf(
        _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR | _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS, buf, cap, format,
        NULL, args);
    va_end(args);
    return n;
}

void check_length(const char16_t *s, const std::u16string &text)
{
    size_t got = wcslen(s), want = reference_length(s);
    FUZZ_CHECK(got == want, fuzz::show(text) + ": " + std::to_string(got) + " for " + std::to_string(want));
}

void check_plain_string(const char16_t *s, const std::u16string &text, uint8_t mode, uint8_t room)
{
    std::u16string format((mode >> 2) & 15, u'-');
    std::u16string want = format + text;
    format += u"%s";
    size_t cap = room < 128 ? room : want.size() + 1 + (room - 128);
    char16_t *out = pages().space(cap, output_slot);
    if (!out && cap)
        return;
    const char16_t untouched = 0xabcd;
    for (size_t i = 0; i < cap; i++)
        out[i] = untouched;
    int n = format_wide(out, cap, format.c_str(), s);
    FUZZ_CHECK(n == (int)want.size(), fuzz::show(text) + ": " + std::to_string(n));
    if (!cap)
        return;
    size_t kept = want.size() < cap ? want.size() : cap - 1;
    FUZZ_CHECK(std::u16string_view(out, kept) == std::u16string_view(want).substr(0, kept) && out[kept] == 0,
               fuzz::show(text) + " in " + std::to_string(cap) + " gives " + fuzz::show(std::u16string_view(out, kept)));
    for (size_t i = kept + 1; i < cap; i++)
        FUZZ_CHECK(out[i] == untouched, fuzz::show(text) + ": unit " + std::to_string(i) + " of " + std::to_string(cap));
}

void check_join(const std::vector<std::u16string> &args)
{
    std::vector<WCHAR *> argv;
    for (size_t k = 0; k < args.size(); k++) {
        WCHAR *a = pages().place(args[k], k);
        if (!a)
            return;
        argv.push_back(a);
    }
    argv.push_back(nullptr);
    WCHAR *joined = build_command_line(argv.data());
    FUZZ_CHECK(joined, "no allocation failure here");
    std::u16string want = reference_join(args);
    FUZZ_CHECK(joined == want, fuzz::show(joined) + ", the rules give " + fuzz::show(want));
    free(joined);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || !pages().ready())
        return 0;
    uint8_t mode = data[0], room = data[1];
    data += 2;
    size -= 2;

    if (mode & 2) {
        check_join(fuzz::split_args(data, size, max_args));
        return 0;
    }
    /* the string, its terminator, and what follows it to the page's end */
    std::u16string whole = kivo::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data), size));
    std::u16string text = whole.substr(0, whole.find(u'\0'));
    const char16_t *s = pages().place(whole, text_slot);
    if (!s)
        return 0;
    if (mode & 1)
        check_plain_string(s, text, mode, room);
    else
        check_length(s, text);
    return 0;
}
