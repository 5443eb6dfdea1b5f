/* Which applications open which documents, directories and URLs, through
 * GIO: content type (or URL scheme) -> default application, each document
 * its own, as gio open chooses; then each application's Exec line expanded as
 * GIO expands it, into the instances that open_plan.cpp starts. GIO's own
 * launch serves only an activation over D-Bus, which starts no process of
 * ours. */
#include "internal/gio_open.h"

#include "internal/gio_loader.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace kivo {

namespace {

/* GIO's names for what is not a regular file. */
const char *special_content_type(mode_t mode)
{
    if (S_ISDIR(mode))
        return "inode/directory";
    if (S_ISCHR(mode))
        return "inode/chardevice";
    if (S_ISBLK(mode))
        return "inode/blockdevice";
    if (S_ISFIFO(mode))
        return "inode/fifo";
    if (S_ISSOCK(mode))
        return "inode/socket";
    return nullptr;
}

/* From the name and the first bytes. Only a regular file is read, so a fifo or
 * a device can never block the caller. */
std::string guess_content_type(const gio_api &gio, const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        if (const char *type = special_content_type(st.st_mode))
            return type;

    unsigned char head[4096];
    ssize_t got = 0;
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, head, sizeof(head));
        close(fd);
    }
    /* Nothing read (empty or unreadable): the name alone decides. */
    gboolean uncertain = FALSE;
    gchar *type = gio.g_content_type_guess(path.c_str(), got > 0 ? head : nullptr, got > 0 ? got : 0, &uncertain);
    std::string result = type ? type : "application/octet-stream";
    gio.g_free(type);
    return result;
}

std::string url_scheme(const std::string &url)
{
    std::string scheme = url.substr(0, url.find(':'));
    for (char &c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return scheme;
}

DWORD error_from_spawn(int code)
{
    switch (code) {
    case G_SPAWN_ERROR_NOENT:
        return ERROR_FILE_NOT_FOUND;
    case G_SPAWN_ERROR_NOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case G_SPAWN_ERROR_ACCES:
    case G_SPAWN_ERROR_PERM:
    case G_SPAWN_ERROR_TXTBUSY:
        return ERROR_ACCESS_DENIED;
    case G_SPAWN_ERROR_NOEXEC:
    case G_SPAWN_ERROR_LIBBAD:
    case G_SPAWN_ERROR_ISDIR:
        return ERROR_BAD_EXE_FORMAT;
    case G_SPAWN_ERROR_FORK:
    case G_SPAWN_ERROR_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case G_SPAWN_ERROR_CHDIR:
        return ERROR_DIRECTORY;
    case G_SPAWN_ERROR_TOO_BIG:
        return ERROR_BAD_ENVIRONMENT;
    case G_SPAWN_ERROR_MFILE:
    case G_SPAWN_ERROR_NFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    default:
        return ERROR_NO_ASSOCIATION;
    }
}

/* The named application, or the default one for the URL's scheme or the file's
 * content type. NULL with ERROR_NO_ASSOCIATION set when there is none. */
GDesktopAppInfo *choose_application(const gio_api &gio, const open_request &request, const document &first,
                                    std::string &reason)
{
    GAppInfo *app;
    if (!request.desktop_id.empty()) {
        std::string id = request.desktop_id;
        if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0)
            id += ".desktop";
        reason = "class " + request.desktop_id;
        app = reinterpret_cast<GAppInfo *>(gio.g_desktop_app_info_new(id.c_str()));
    } else if (first.is_url) {
        std::string scheme = url_scheme(first.target);
        reason = "scheme " + scheme;
        app = gio.g_app_info_get_default_for_uri_scheme(scheme.c_str());
    } else {
        reason = "type " + guess_content_type(gio, first.target);
        app = gio.g_app_info_get_default_for_type(reason.c_str() + 5, FALSE);
    }
    if (app && !gio.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance *>(app),
                                               gio.g_desktop_app_info_get_type())) {
        gio.g_object_unref(app);
        app = nullptr;
    }
    if (!app) {
        WARN("no application for %s\n", reason.c_str());
        SetLastError(ERROR_NO_ASSOCIATION);
        return nullptr;
    }
    return reinterpret_cast<GDesktopAppInfo *>(app);
}

/* Whether a session bus can be asked at all: its address is given, or the
 * socket of the user's bus is where the address would default to. */
bool session_bus_reachable()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

/* An activation request is queued on the session bus; send it before the
 * caller (typically about to exit) returns. Without a bus there is nothing
 * queued, and asking for one would only set up GDBus for nothing. */
void flush_session_bus(const gio_api &gio)
{
    if (!session_bus_reachable())
        return;
    if (GDBusConnection *bus = gio.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        gio.g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        gio.g_object_unref(bus);
    }
}

/* The URI a document goes to the application as; a file: URL stands for its
 * file, whose content type then counts. False with the last error when the
 * document is no file. */
bool document_uri(const gio_api &gio, document &doc, std::string &uri)
{
    if (doc.is_url && url_scheme(doc.target) == "file") {
        gchar *path = gio.g_filename_from_uri(doc.target.c_str(), nullptr, nullptr);
        struct stat st;
        if (!path || stat(path, &st) != 0) {
            gio.g_free(path);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        doc.target = path;
        doc.is_url = false;
        gio.g_free(path);
    }
    if (doc.is_url) {
        uri = doc.target;
        return true;
    }
    gchar *file_uri = gio.g_filename_to_uri(doc.target.c_str(), nullptr, nullptr);
    if (!file_uri) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    uri = file_uri;
    gio.g_free(file_uri);
    return true;
}

/* Activates app over D-Bus with the URIs (GIO's launch, which spawns only
 * should the bus not answer, and then lets the children go). FALSE with the
 * last error when it could not. */
BOOL activate_application(const gio_api &gio, GDesktopAppInfo *app, const std::string &app_id,
                          const std::vector<std::string> &uris)
{
    std::vector<GList> list(uris.size());
    for (size_t i = 0; i < uris.size(); i++) {
        list[i].data = const_cast<char *>(uris[i].c_str());
        list[i].prev = i ? &list[i - 1] : nullptr;
        list[i].next = i + 1 < uris.size() ? &list[i + 1] : nullptr;
    }
    GError *error = nullptr;
    gboolean launched = gio.g_desktop_app_info_launch_uris_as_manager(
        app, list.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
        nullptr, nullptr, nullptr, nullptr, &error);
    if (launched) {
        flush_session_bus(gio);
        TRACE("activated %s\n", app_id.c_str());
        return TRUE;
    }
    DWORD code = ERROR_NO_ASSOCIATION;
    if (error && error->domain == gio.g_spawn_error_quark())
        code = error_from_spawn(error->code);
    WARN("cannot start %s: %s\n", app_id.c_str(), error ? error->message : "unknown error");
    if (error)
        gio.g_error_free(error);
    SetLastError(code);
    return FALSE;
}

/* The Exec line, expanded as GIO expands it: each field code replaced by its
 * values, quoted for the shell, then the line split by GLib's shell rules; a
 * line without a code for files gets the file at its end, as %f. */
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
    const std::vector<document> &documents;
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
            std::string one = file_value(code, t.documents[i], t.uris[i]);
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

/* The documents of one application, in their order. */
struct app_group {
    GDesktopAppInfo *app;
    std::string id, reason;
    std::vector<size_t> documents;
};

/* An application's identity: its desktop id, else its file. */
std::string app_key(const gio_api &gio, GDesktopAppInfo *app)
{
    const char *id = gio.g_app_info_get_id(reinterpret_cast<GAppInfo *>(app));
    const char *file = gio.g_desktop_app_info_get_filename(app);
    return id ? id : file ? file : "(none)";
}

/* The group's instances, added to the plan, or the group to activate
 * (activate set); false with the last error. */
bool plan_group(const gio_api &gio, const app_group &group, const open_request &request,
                const std::vector<std::string> &all_uris, open_plan &plan, bool &activate)
{
    activate = false;
    GDesktopAppInfo *app = group.app;
    GAppInfo *info = reinterpret_cast<GAppInfo *>(app);
    const char *exec = gio.g_app_info_get_commandline(info);
    TRACE("%s: application %s, command line %s\n", group.reason.c_str(), group.id.c_str(), exec ? exec : "(none)");

    std::vector<document> documents;
    std::vector<std::string> uris;
    for (size_t i : group.documents) {
        documents.push_back(request.documents[i]);
        uris.push_back(all_uris[i]);
    }
    bool in_terminal = gio.g_desktop_app_info_get_boolean(app, "Terminal");
    bool activatable = !in_terminal && gio.g_desktop_app_info_get_boolean(app, "DBusActivatable") &&
                       session_bus_reachable();
    /* A caller that does not wait lets the desktop activate what it can; one
     * without an Exec line can only be activated, with no process to wait for. */
    if (activatable && (!request.want_process || !exec || !*exec))
        return activate = true;
    if (!exec || !*exec) {
        WARN("%s has no Exec line\n", group.id.c_str());
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }

    planned_instance model;
    model.in_terminal = in_terminal;
    if (const char *name = gio.g_app_info_get_name(info))
        model.title = name;
    model.directory = request.directory;
    if (model.directory.empty()) {
        char *path = gio.g_desktop_app_info_get_string(app, "Path");
        model.directory = path ? path : "";
        gio.g_free(path);
    }
    size_t n = documents.size(), per_instance = exec && takes_a_list(exec) ? n : 1;
    for (size_t first = 0; first < n; first += per_instance) {
        field_target target = {documents, uris, first, std::min(per_instance, n - first)};
        planned_instance instance = model;
        instance.first_document = group.documents[first];
        if (!expand_exec_line(gio, app, target, instance.argv)) {
            WARN("the Exec line of %s cannot be split\n", group.id.c_str());
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        plan.instances.push_back(std::move(instance));
    }
    return true;
}

} // namespace

bool plan_opening(const open_request &original, open_plan &plan)
{
    plan.instances.clear();
    const gio_api *loaded = load_gio();
    if (!loaded) {
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }
    const gio_api &gio = *loaded;

    open_request request = original;
    size_t n = request.documents.size();
    std::vector<std::string> uris(n);
    for (size_t i = 0; i < n; i++)
        if (!document_uri(gio, request.documents[i], uris[i]))
            return false;
    if (!n) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }

    /* Every document's application first: one that has none fails the whole
     * request before anything starts. */
    std::vector<app_group> groups;
    bool ok = true;
    for (size_t i = 0; ok && i < n; i++) {
        if (i && !request.desktop_id.empty()) {
            groups[0].documents.push_back(i);
            continue;
        }
        std::string reason;
        GDesktopAppInfo *app = choose_application(gio, request, request.documents[i], reason);
        if (!(ok = app != nullptr))
            break;
        std::string key = app_key(gio, app);
        auto same = std::find_if(groups.begin(), groups.end(), [&](const app_group &g) { return g.id == key; });
        if (same != groups.end()) {
            gio.g_object_unref(app);
            same->documents.push_back(i);
        } else
            groups.push_back({app, key, reason, {i}});
    }
    std::vector<const app_group *> activations;
    for (size_t g = 0; ok && g < groups.size(); g++) {
        bool activate;
        ok = plan_group(gio, groups[g], request, uris, plan, activate);
        if (activate)
            activations.push_back(&groups[g]);
    }
    /* Only a plan that holds for every document starts anything. */
    for (size_t a = 0; ok && a < activations.size(); a++) {
        std::vector<std::string> group_uris;
        for (size_t i : activations[a]->documents)
            group_uris.push_back(uris[i]);
        ok = activate_application(gio, activations[a]->app, activations[a]->id, group_uris);
    }
    DWORD error = GetLastError();
    for (app_group &g : groups)
        gio.g_object_unref(g.app);
    if (!ok) {
        plan.instances.clear();
        SetLastError(error);
        return false;
    }
    /* Each application in the order of its first document, and so the exit codes. */
    std::stable_sort(plan.instances.begin(), plan.instances.end(),
                     [](const planned_instance &a, const planned_instance &b) {
                         return a.first_document < b.first_document;
                     });
    return true;
}

} // namespace kivo
