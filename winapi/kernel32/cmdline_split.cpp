/* The C runtime's splitting of a command line, the child side of the quoting
 * a Windows parent applies. CreateProcessW uses it to build a Unix argv. */
#include "internal/process.h"

namespace kivo {

static bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

/* argv[0] follows its own rule: up to the next blank, or, when it starts with a
 * quote, up to the next quote; backslashes are ordinary characters there.
 * Returns the position just after it. */
static size_t split_program_name(std::u16string_view s, std::u16string &out)
{
    size_t i = 0;
    if (i < s.size() && s[i] == u'"') {
        i++;
        while (i < s.size() && s[i] != u'"')
            out += s[i++];
        if (i < s.size())
            i++; /* the closing quote */
        return i;
    }
    while (i < s.size() && !is_blank(s[i]))
        out += s[i++];
    return i;
}

/* One argument after argv[0], starting at a non-blank character; returns the
 * position after it. A quote toggles quoting; "" inside quotes is a literal
 * quote; 2n backslashes and a quote give n backslashes and a quoting quote,
 * 2n+1 give n and a literal quote; other backslashes are literal. */
static size_t split_argument(std::u16string_view s, size_t i, std::u16string &out)
{
    bool quoted = false;
    while (i < s.size()) {
        char16_t c = s[i];
        if (c == u'\\') {
            size_t n = 0;
            while (i < s.size() && s[i] == u'\\') {
                n++;
                i++;
            }
            if (i < s.size() && s[i] == u'"') {
                out.append(n / 2, u'\\');
                if (n % 2) {
                    out += u'"';
                    i++;
                }
                /* an even run leaves the quote to be read as one below */
            } else
                out.append(n, u'\\');
            continue;
        }
        if (c == u'"') {
            if (quoted && i + 1 < s.size() && s[i + 1] == u'"') {
                out += u'"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            i++;
            continue;
        }
        if (!quoted && is_blank(c))
            break;
        out += c;
        i++;
    }
    return i;
}

std::vector<std::u16string> split_command_line(std::u16string_view cmdline)
{
    std::vector<std::u16string> args(1);
    size_t i = split_program_name(cmdline, args[0]);
    for (;;) {
        while (i < cmdline.size() && is_blank(cmdline[i]))
            i++;
        if (i >= cmdline.size())
            break;
        args.emplace_back();
        i = split_argument(cmdline, i, args.back());
    }
    return args;
}

} // namespace kivo
