/* Terminal=true: the Exec line expanded as GIO expands it (each field code
 * replaced by its values, quoted for the shell, then the line split by GLib's
 * shell rules; a line without a code for files gets the file at its end, as
 * %f), and
 * the program started as a console of its own. GIO's own terminal launch is
 * not used: it would make the terminal, not the program, the process. */
#include "internal/terminal_app.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <vector>

#include "internal/exepath.h"
#include "internal/process_object.h"
#include "internal/console_route.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

extern char **environ;

namespace kivo {

namespace {

std::string shell_quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/* The documents one instance gets, as the field codes take them: the first
 * code for files takes them (f, u one file; F, U all of them; d, D their
 * directory, n, N their name, as GLib still gives them), later ones find them
 * taken. */
struct field_target {
    const open_request &request;
    const std::vector<std::string> &uris;
    size_t first, count; /* the instance's documents */
    bool coded = false;  /* a code for files was seen */
    bool taken = false;
};

/* One document's value for a code for files. */
std::string file_value(char code, const document &doc, const std::string &uri)
{
    const std::string &path = doc.target;
    bool local = !doc.is_url;
    switch (code) {
    case 'u':
    case 'U': /* a local file goes as its path, unless its URI has an anchor */
        return shell_quoted(local && uri.find('#') == std::string::npos ? path : uri);
    case 'd':
    case 'D':
        return local ? shell_quoted(path.substr(0, std::max<size_t>(path.rfind('/'), 1))) : "";
    case 'n':
    case 'N':
        return local ? shell_quoted(path.substr(path.rfind('/') + 1)) : "";
    default:
        return local ? shell_quoted(path) : "";
    }
}

std::string field_value(const gio_api &gio, GDesktopAppInfo *app, char code, field_target &t)
{
    GAppInfo *info = reinterpret_cast<GAppInfo *>(app);
    if (strchr("fFuUdDnN", code)) {
        t.coded = true;
        if (t.taken)
            return "";
        t.taken = true;
        std::string value;
        for (size_t i = t.first; i < t.first + t.count; i++) {
            std::string one = file_value(code, t.request.documents[i], t.uris[i]);
            if (!one.empty())
                value.append(value.empty() ? "" : " ").append(one);
        }
        return value;
    }
    switch (code) {
    case 'i': {
        char *icon = gio.g_desktop_app_info_get_string(app, "Icon");
        std::string value;
        if (icon && *icon)
            value.append("--icon ").append(shell_quoted(icon));
        gio.g_free(icon);
        return value;
    }
    case 'c': {
        const char *name = gio.g_app_info_get_name(info);
        return name ? shell_quoted(name) : "";
    }
    case 'k': {
        const char *file = gio.g_desktop_app_info_get_filename(app);
        return file ? shell_quoted(file) : "";
    }
    case '%':
        return "%";
    default: /* v, m and unknown codes stand for nothing */
        return "";
    }
}

/* Whether one instance takes all the documents: the first code for files is one for a list. */
bool takes_a_list(const char *exec)
{
    for (const char *p = exec; *p; p++)
        if (p[0] == '%' && p[1]) {
            if (strchr("FUDN", p[1]))
                return true;
            if (strchr("fudn", p[1]))
                return false;
            p++;
        }
    return false;
}

bool expand_exec_line(const gio_api &gio, GDesktopAppInfo *app, field_target &target, std::vector<std::string> &argv)
{
    const char *exec = gio.g_app_info_get_commandline(reinterpret_cast<GAppInfo *>(app));
    std::string line;
    for (const char *p = exec ? exec : ""; *p; p++) {
        if (p[0] == '%' && p[1])
            line += field_value(gio, app, *++p, target);
        else
            line += *p;
    }
    if (!target.coded)
        line.append(" ").append(field_value(gio, app, 'f', target));
    gchar **words = nullptr;
    if (!gio.g_shell_parse_argv(line.c_str(), nullptr, &words, nullptr))
        return false;
    for (gchar **w = words; *w; w++)
        argv.push_back(*w);
    gio.g_strfreev(words);
    return !argv.empty();
}

/* One instance with its documents: in a new window, or in our terminal; its
 * handle in *process. */
BOOL start_instance(std::vector<std::string> &argv, const std::string &directory, const console_look &look,
                    HANDLE *process)
{
    std::string program;
    if (argv[0].find('/') != std::string::npos ? access(argv[0].c_str(), X_OK) != 0
                                               : !find_on_unix_path(argv[0], program)) {
        WARN("%s is not found\n", argv[0].c_str());
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    if (program.empty())
        program = argv[0];

    std::vector<char *> args = pointers_to(argv);
    spawn_request req = {};
    req.path = program.c_str();
    req.argv = args.data();
    req.envp = environ;
    req.dir = directory.empty() ? nullptr : directory.c_str();
    PROCESS_INFORMATION started = {};
    const char *why = "";
    switch (start_in_new_window(req, look, started, why)) {
    case console_outcome::failed:
        return FALSE;
    case console_outcome::started:
        CloseHandle(started.hThread);
        *process = started.hProcess;
        return TRUE;
    case console_outcome::shared:
        break;
    }
    if (!have_terminal()) {
        WARN("%s runs in a terminal, and there is none: %s, and we have no terminal\n", look.title.c_str(), why);
        SetLastError(error_no_terminal);
        return FALSE;
    }
    pid_t pid = spawn_process(req);
    if (pid < 0)
        return FALSE;
    TRACE("%s runs in our terminal (%s), pid %d\n", program.c_str(), why, (int)pid);
    *process = process_handle_from_pid(pid);
    return TRUE;
}

} // namespace

BOOL open_in_terminal(const gio_api &gio, GDesktopAppInfo *app, const open_request &request,
                      const std::vector<std::string> &uris, HANDLE *process)
{
    std::string directory = request.directory;
    console_look look;
    if (const char *name = gio.g_app_info_get_name(reinterpret_cast<GAppInfo *>(app)))
        look.title = name;
    if (directory.empty()) {
        char *path = gio.g_desktop_app_info_get_string(app, "Path");
        directory = path ? path : "";
        gio.g_free(path);
    }
    const char *exec = gio.g_app_info_get_commandline(reinterpret_cast<GAppInfo *>(app));
    size_t n = request.documents.size(), per_instance = exec && takes_a_list(exec) ? n : 1;

    std::vector<std::vector<std::string>> instances;
    for (size_t first = 0; first < n; first += per_instance) {
        field_target target = {request, uris, first, per_instance};
        instances.emplace_back();
        if (!expand_exec_line(gio, app, target, instances.back())) {
            WARN("the Exec line of %s cannot be split\n", look.title.c_str());
            gio.g_object_unref(app);
            SetLastError(ERROR_BAD_FORMAT);
            return FALSE;
        }
    }
    gio.g_object_unref(app);

    std::vector<HANDLE> started;
    BOOL ok = TRUE;
    for (auto &argv : instances) {
        HANDLE h = nullptr;
        if (!(ok = start_instance(argv, directory, look, &h)))
            break;
        if (h)
            started.push_back(h);
    }
    DWORD error = GetLastError();
    if (ok && request.want_process && !started.empty())
        *process = started.size() == 1 ? started[0] : process_group_handle(started);
    for (HANDLE h : started)
        if (h != *process)
            CloseHandle(h);
    SetLastError(error);
    return ok;
}

} // namespace kivo
