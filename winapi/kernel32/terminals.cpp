/* Choosing the terminal emulator of a new console window, and its command line.
 * Every form passes the command as separate words after its run words, so
 * that only our host's path, socket and token (never the program's arguments)
 * go through the terminal's command line. */
#include "internal/terminals.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "internal/exepath.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

/* Which session a terminal can open a window on: X11 (DISPLAY), Wayland
 * (WAYLAND_DISPLAY), either, or X11 and, where Qt is told to use it, Wayland. */
enum class display_need { any, x11, wayland, qt };

/* Words in arrays rather than pointers: a table of pointers would cost every
 * start of ours its relocations, window or not. An empty word is none. */
struct terminal_form {
    char name[20];
    char run[3][24];  /* the words before the command */
    char title[12];   /* the title option, the title its next word */
    bool title_joined; /* option and title in one word ("--title=...") */
    char minimized[2][32]; /* the options of the show states */
    char maximized[2][32];
    display_need needs;
    /* It ends its child's process group with a signal of its own as the window
     * closes (foot: SIGTERM), where a console's program gets the hang-up. */
    bool ends_group = false;
};

namespace {

/* The known forms by the real program's name; the search of the well-known
 * terminals tries them in this order, up to and including terminator. */
const terminal_form forms[] = {
    {"xterm", {"-e"}, "-T", false, {"-iconic"}, {"-maximized"}, display_need::x11},
    /* a server of its own per window with --wait, which also keeps the client until the command ends */
    {"gnome-terminal", {"--wait", "--"}, "", false, {}, {"--maximize"}, display_need::any},
    /* a default profile's tab title names the foreground program, never the caption it was sent */
    {"konsole", {"-p", "LocalTabTitleFormat=%w", "-e"}, "", false, {}, {}, display_need::qt},
    {"xfce4-terminal", {"--disable-server", "-x"}, "-T", false, {"--minimize"}, {"--maximize"}, display_need::any},
    {"foot", {"--"}, "--title=", true, {}, {"--maximized"}, display_need::wayland, true},
    {"alacritty", {"-e"}, "-T", false, {}, {"-o", "window.startup_mode=Maximized"}, display_need::any},
    {"kitty", {}, "--title", false, {"--start-as=minimized"}, {"--start-as=maximized"}, display_need::any},
    {"wezterm", {"start", "--always-new-process", "--"}, "", false, {}, {}, display_need::any},
    {"urxvt", {"-e"}, "-title", false, {"-iconic"}, {}, display_need::x11},
    {"st", {"-e"}, "-t", false, {}, {}, display_need::x11},
    /* it refuses to start without X */
    {"terminator", {"-x"}, "-T", false, {}, {"-m"}, display_need::x11},
    /* found by the real name behind $TERMINAL or the alternative only */
    {"uxterm", {"-e"}, "-T", false, {"-iconic"}, {"-maximized"}, display_need::x11},
    {"lxterm", {"-e"}, "-T", false, {"-iconic"}, {"-maximized"}, display_need::x11},
    {"koi8rxterm", {"-e"}, "-T", false, {"-iconic"}, {"-maximized"}, display_need::x11},
    {"rxvt-unicode", {"-e"}, "-title", false, {"-iconic"}, {}, display_need::x11},
    {"rxvt", {"-e"}, "-title", false, {"-iconic"}, {}, display_need::x11},
    {"xdg-terminal-exec", {}, "", false, {}, {}, display_need::any},
};
const char last_well_known[] = "terminator";

/* What Debian's policy asks of every x-terminal-emulator: -T title, -e command. */
const terminal_form alternative_form = {"x-terminal-emulator", {"-e"}, "-T", false, {}, {}, display_need::any};
/* The convention that programs using $TERMINAL rely on. */
const terminal_form plain_form = {"terminal", {"-e"}, "", false, {}, {}, display_need::any};

const terminal_form *form_named(const std::string &name)
{
    for (auto &f : forms)
        if (name == f.name)
            return &f;
    return nullptr;
}

std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

bool executable(const std::string &path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

/* The file a name stands for: a path as it is, a bare name along PATH. */
bool locate(const std::string &name, std::string &path)
{
    if (name.find('/') != std::string::npos) {
        path = name;
        return executable(path);
    }
    return find_on_unix_path(name, path);
}

/* The terminal behind a name: the file its links lead to decides the form;
 * Debian's "x.wrapper" scripts stand for the program x beside them. */
bool resolve(const std::string &name, const terminal_form &fallback, terminal &t)
{
    if (!locate(name, t.path))
        return false;
    char *real = realpath(t.path.c_str(), nullptr);
    std::string target = real ? real : t.path;
    free(real);
    t.real = target;
    t.name = base_name(target);
    static const char wrapper[] = ".wrapper";
    size_t suffix = sizeof(wrapper) - 1;
    if (t.name.size() > suffix && t.name.compare(t.name.size() - suffix, suffix, wrapper) == 0) {
        std::string unwrapped = target.substr(0, target.size() - suffix);
        if (form_named(base_name(unwrapped)) && executable(unwrapped)) {
            t.path = t.real = unwrapped;
            t.name = base_name(unwrapped);
        }
    }
    t.form = form_named(t.name);
    if (!t.form)
        t.form = &fallback;
    return true;
}

bool set(const char *value) { return value && *value; }

/* Whether the terminal can open a window on the session there is. */
bool shown_by_session(const terminal_form &f)
{
    bool x11 = set(getenv("DISPLAY")), wayland = set(getenv("WAYLAND_DISPLAY"));
    switch (f.needs) {
    case display_need::x11:
        return x11;
    case display_need::wayland:
        return wayland;
    case display_need::qt: {
        const char *qpa = getenv("QT_QPA_PLATFORM");
        return x11 || (wayland && qpa && !strncmp(qpa, "wayland", 7));
    }
    default:
        return true;
    }
}

const char *session_needed(const terminal_form &f)
{
    return f.needs == display_need::wayland ? "a Wayland session (WAYLAND_DISPLAY)" : "an X display (DISPLAY)";
}

/* A terminal behind a name that also opens a window here. Why one is not is
 * said once a process: a missing one only where it was asked for. */
bool usable(const char *name, const terminal_form &fallback, terminal &t, const char *what, bool &said,
            bool missing_is_error)
{
    if (!resolve(name, fallback, t)) {
        if (!said && missing_is_error)
            ERR("%s (%s) names no program that can be run: another terminal is looked for\n", what, name);
        said |= missing_is_error;
        return false;
    }
    if (shown_by_session(*t.form))
        return true;
    if (!said)
        WARN("%s (%s) is %s, which cannot open a window without %s: another terminal is looked for\n", what, name,
             t.name.c_str(), session_needed(*t.form));
    said = true;
    return false;
}

} // namespace

bool find_terminal(terminal &found, std::string &why)
{
    static bool said_terminal, said_alternative;
    const char *chosen = getenv("TERMINAL");
    if (chosen && *chosen) {
        if (usable(chosen, plain_form, found, "$TERMINAL", said_terminal, true))
            return true;
        why = std::string("$TERMINAL (") + chosen + ") is not usable; ";
    }
    if (resolve("xdg-terminal-exec", plain_form, found))
        return true;
    if (usable("x-terminal-emulator", alternative_form, found, "x-terminal-emulator", said_alternative, false))
        return true;
    for (auto &f : forms) {
        if (shown_by_session(f) && resolve(f.name, f, found))
            return true;
        if (!strcmp(f.name, last_well_known))
            break;
    }
    why += "none of xdg-terminal-exec, x-terminal-emulator, xterm, gnome-terminal, konsole, xfce4-terminal, foot, "
           "alacritty, kitty, wezterm, urxvt, st, terminator is on PATH that can open a window here";
    return false;
}

bool ends_group_on_close(const terminal &t) { return t.form->ends_group; }

bool state_is_option(const terminal &t, window_state state)
{
    const terminal_form &f = *t.form;
    return state == window_state::minimized   ? *f.minimized[0] != 0
           : state == window_state::maximized ? *f.maximized[0] != 0
                                              : false;
}

std::vector<std::string> terminal_command(const terminal &t, const std::string &title, window_state state,
                                          const std::vector<std::string> &command)
{
    const terminal_form &f = *t.form;
    std::vector<std::string> argv = {t.path};
    if (*f.title && f.title_joined)
        argv.push_back(f.title + title);
    else if (*f.title)
        argv.insert(argv.end(), {f.title, title});
    if (state_is_option(t, state))
        for (const char *word : state == window_state::minimized ? f.minimized : f.maximized)
            if (*word)
                argv.push_back(word);
    for (const char *word : f.run)
        if (*word)
            argv.push_back(word);
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

} // namespace kivo
