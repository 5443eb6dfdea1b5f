/* The caption and the show state by escape sequence, and the environment of a
 * program whose terminal is not its caller's. */
#include "window.h"

#include <unistd.h>

#include <string_view>

namespace kivo::conhost {

namespace {

/* C0, DEL and C1 (U+0080..U+009F, as UTF-8) could end or start a sequence. */
std::string printable(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f)
            continue;
        if (c == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 &&
            (unsigned char)text[i + 1] <= 0x9f) {
            i++;
            continue;
        }
        out += (char)c;
    }
    return out;
}

bool describes_terminal(std::string_view entry)
{
    // An entry without '=' is a name as a whole, since substr takes npos as its length. The name
    // is then compared entire with the first list: TERM matches, TERMINFO does not.
    std::string_view name = entry.substr(0, entry.find('='));
    static const std::string_view names[] = {"TERM", "COLORTERM", "WINDOWID", "COLUMNS", "LINES", "VTE_VERSION",
                                             "TERM_PROGRAM", "TERM_PROGRAM_VERSION"};
    static const std::string_view prefixes[] = {"XTERM_", "KONSOLE_", "KITTY_", "WEZTERM_", "ALACRITTY_",
                                                "GNOME_TERMINAL_", "TERMINATOR_"};
    for (auto n : names)
        if (name == n)
            return true;
    for (auto p : prefixes)
        if (name.substr(0, p.size()) == p)
            return true;
    return false;
}

} // namespace

void dress_window(const std::string &title, const std::string &show)
{
    // Into a file or a pipe the sequences would land as stray bytes in the output.
    if (!isatty(1))
        return;
    // BEL ends the sequence, so one left in the title would cut it short and spill the rest onto
    // the screen.
    std::string out = "\033]0;" + printable(title) + "\007";
    if (show == "minimized")
        out += "\033[2t";
    else if (show == "maximized")
        out += "\033[9;1t";
    ssize_t ignored = write(1, out.data(), out.size());
    (void)ignored;
}

// One test splits both lists, so no name comes from both. A terminal variable that only the caller
// has is dropped, not kept as a fallback.
std::vector<std::string> program_environment(const std::vector<std::string> &callers, char *const *ours)
{
    std::vector<std::string> env;
    for (auto &e : callers)
        if (!describes_terminal(e))
            env.push_back(e);
    for (char *const *e = ours; e && *e; e++)
        if (describes_terminal(*e))
            env.push_back(*e);
    return env;
}

} // namespace kivo::conhost
