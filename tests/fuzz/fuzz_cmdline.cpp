/* The child's command line. For any argument vector, the joined string
 * (build_command_line), composed behind a quoted program name as the launcher
 * does it, splits back (kivo::split_command_line) into exactly that vector.
 * Inputs whose first byte is odd also split the rest as a raw command line and
 * compare the splitter, in UTF-16 and in CreateProcessW's UTF-8, with a model
 * written from the runtime's rules.
 *
 * Input: a mode byte, then the arguments separated by 0x00 bytes, as UTF-8. */
#include <stdlib.h>
#include <wchar.h>

#include "fuzz_input.h"
#include "internal/cmdline_split.h"
#include "base/text.h"
#include "cmdline.h"

namespace {

using args_t = std::vector<std::u16string>;

bool blank(char16_t c) { return c == ' ' || c == '\t'; }

/* The runtime's splitting, rule by rule. */
args_t model_split(std::u16string_view s)
{
    args_t out;
    size_t i = 0, n = s.size();
    std::u16string first; /* to the first blank outside quotes; quotes toggle and are dropped */
    for (bool quoted = false; i < n && (quoted || !blank(s[i])); i++) {
        if (s[i] == '"')
            quoted = !quoted;
        else
            first += s[i];
    }
    out.push_back(first);
    for (;;) {
        while (i < n && blank(s[i]))
            i++;
        if (i == n)
            break;
        std::u16string cur;
        bool quoted = false;
        size_t slashes = 0;
        for (; i < n; i++) {
            char16_t c = s[i];
            if (c == '\\') {
                slashes++;
                continue;
            }
            if (c == '"') {
                cur.append(slashes / 2, '\\');
                bool literal = slashes % 2;
                slashes = 0;
                if (literal) {
                    cur += '"';
                } else if (quoted && i + 1 < n && s[i + 1] == '"') {
                    cur += '"';
                    i++;
                } else {
                    quoted = !quoted;
                }
                continue;
            }
            cur.append(slashes, '\\');
            slashes = 0;
            if (!quoted && blank(c))
                break;
            cur += c;
        }
        cur.append(slashes, '\\');
        out.push_back(cur);
    }
    return out;
}

std::string show_args(const args_t &v)
{
    std::string s = "[";
    for (auto &a : v)
        s += "\"" + fuzz::show(a) + "\" ";
    return s + "]";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    uint8_t mode = data[0];
    args_t args = fuzz::split_args(data + 1, size - 1);

    if (mode & 1) {
        std::u16string raw = kivo::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data) + 1, size - 1));
        args_t got = kivo::split_command_line(raw), want = model_split(raw);
        FUZZ_CHECK(got == want, fuzz::show(raw) + " -> " + show_args(got) + ", rules give " + show_args(want));
        /* CreateProcessW's UTF-8 form (of a line without NUL, as CreateProcessW gets it): the same
         * arguments, converted */
        if (raw.find(u'\0') == std::u16string::npos) {
            std::unique_ptr<char[]> text;
            std::vector<char *> utf8;
            size_t count = kivo::split_command_line_utf8(raw, text, utf8);
            bool same = count == want.size() && utf8.size() == count;
            for (size_t k = 0; same && k < count; k++)
                same = utf8[k] == kivo::utf16_to_utf8(want[k]);
            FUZZ_CHECK(same, fuzz::show(raw) + " in UTF-8 differs");
        }
    }

    std::vector<WCHAR *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    WCHAR *joined = build_command_line(argv.data());
    FUZZ_CHECK(joined, "no allocation failure here");
    std::u16string j = joined;
    FUZZ_CHECK(j.empty() || j.back() != ' ', fuzz::show(j)); /* a blank ends only an enclosed argument */

    /* The program name: the first argument when it can stand quoted, else a fixed one. */
    std::u16string program = u"C:\\dir\\prog.exe";
    if (!args.empty() && !args[0].empty() && args[0].find('"') == std::u16string::npos)
        program = args[0];

    /* The composition: exactly its length, never cut. */
    int len = (int)(program.size() + j.size() + 4);
    WCHAR *commandline = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    swprintf(commandline, len, u"\"%s\" %s", program.c_str(), joined);
    std::u16string cl = commandline;
    FUZZ_CHECK((int)cl.size() == len - 1, fuzz::show(cl));

    args_t back = kivo::split_command_line(cl);
    args_t want = args;
    want.insert(want.begin(), program);
    FUZZ_CHECK(back == want, show_args(args) + " joined as " + fuzz::show(cl) + " splits into " + show_args(back));

    free(commandline);
    free(joined);
    return 0;
}
