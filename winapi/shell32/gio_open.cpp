/* Documents, directories and URLs open with a desktop application through GIO:
 * content type (or URL scheme) -> default application -> a launch that spawns
 * the application and reports its pid. */
#include "internal/gio_open.h"

#include "internal/gio_loader.h"
#include "internal/terminal_app.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/process_object.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace kivo {

namespace {

/* Every process the launch spawned, in the order of the documents. */
struct launch_state {
    std::vector<GPid> pids;
};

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

/* A D-Bus activation starts no process of ours, so a caller that waits gets the
 * same application as a spawn: its desktop file without DBusActivatable. */
GDesktopAppInfo *spawnable_application(const gio_api &gio, GDesktopAppInfo *app)
{
    if (!gio.g_desktop_app_info_get_boolean(app, "DBusActivatable"))
        return app;
    const char *file = gio.g_desktop_app_info_get_filename(app);
    GKeyFile *keys = gio.g_key_file_new();
    GDesktopAppInfo *spawnable = nullptr;
    if (file && gio.g_key_file_load_from_file(keys, file, G_KEY_FILE_KEEP_TRANSLATIONS, nullptr)) {
        gio.g_key_file_set_boolean(keys, G_KEY_FILE_DESKTOP_GROUP, "DBusActivatable", FALSE);
        spawnable = gio.g_desktop_app_info_new_from_keyfile(keys);
    }
    gio.g_key_file_free(keys);
    if (!spawnable) {
        WARN("cannot spawn D-Bus activatable %s: no process to wait for\n", file ? file : "(unknown)");
        return app;
    }
    gio.g_object_unref(app);
    return spawnable;
}

void on_spawned(GDesktopAppInfo *, GPid pid, gpointer data)
{
    static_cast<launch_state *>(data)->pids.push_back(pid);
}

/* Runs in the new process between fork and exec: async-signal-safe calls only. */
void enter_directory(gpointer data)
{
    if (chdir(static_cast<const char *>(data)) != 0) {
        static const char message[] = "cannot enter the working directory\n";
        ssize_t ignored = write(2, message, sizeof(message) - 1);
        (void)ignored;
        _exit(127);
    }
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

/* Launches app with the URIs: GIO starts one instance for the list, or one a
 * URI when the Exec line takes a single one (%f, %u), and reports each pid.
 * Only a waiting caller keeps the children; otherwise GLib's intermediate
 * process lets them go, and no zombie stays behind in a long-lived caller.
 * FALSE with the last error when it could not start them. */
BOOL launch_application(const gio_api &gio, GDesktopAppInfo *app, const std::string &app_id,
                        const std::vector<std::string> &uris, const open_request &request, launch_state &state)
{
    std::vector<GList> list(uris.size());
    for (size_t i = 0; i < uris.size(); i++) {
        list[i].data = const_cast<char *>(uris[i].c_str());
        list[i].prev = i ? &list[i - 1] : nullptr;
        list[i].next = i + 1 < uris.size() ? &list[i + 1] : nullptr;
    }
    int flags = G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN;
    if (request.want_process)
        flags |= G_SPAWN_DO_NOT_REAP_CHILD;
    GError *error = nullptr;
    const char *directory = request.directory.empty() ? nullptr : request.directory.c_str();
    gboolean launched = gio.g_desktop_app_info_launch_uris_as_manager(
        app, list.data(), nullptr, static_cast<GSpawnFlags>(flags), directory ? enter_directory : nullptr,
        const_cast<char *>(directory), on_spawned, &state, &error);
    if (launched)
        return TRUE;
    DWORD code = ERROR_NO_ASSOCIATION;
    if (error && error->domain == gio.g_spawn_error_quark())
        code = error_from_spawn(error->code);
    WARN("cannot start %s: %s\n", app_id.c_str(), error ? error->message : "unknown error");
    if (error)
        gio.g_error_free(error);
    SetLastError(code);
    return FALSE;
}

/* One waitable handle for the instances, in the order they were started. */
HANDLE wait_handle(const launch_state &state)
{
    std::vector<HANDLE> members;
    for (GPid pid : state.pids) {
        HANDLE h = process_handle_from_pid(pid);
        if (h)
            members.push_back(h);
        else
            WARN("no handle for pid %d, error %u\n", (int)pid, (unsigned)GetLastError());
    }
    if (members.size() <= 1)
        return members.empty() ? nullptr : members[0];
    HANDLE group = process_group_handle(members);
    if (!group)
        WARN("no handle for the %u instances, error %u\n", (unsigned)members.size(), (unsigned)GetLastError());
    for (HANDLE h : members)
        CloseHandle(h);
    return group;
}

} // namespace

BOOL open_with_application(const open_request &original, HANDLE *process)
{
    *process = nullptr;
    const gio_api *loaded = load_gio();
    if (!loaded) {
        SetLastError(ERROR_NO_ASSOCIATION);
        return FALSE;
    }
    const gio_api &gio = *loaded;

    open_request request = original;
    std::vector<std::string> uris(request.documents.size());
    for (size_t i = 0; i < request.documents.size(); i++)
        if (!document_uri(gio, request.documents[i], uris[i]))
            return FALSE;
    if (uris.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }

    std::string reason;
    GDesktopAppInfo *app = choose_application(gio, request, request.documents[0], reason);
    if (!app)
        return FALSE;
    GAppInfo *info = reinterpret_cast<GAppInfo *>(app);
    const char *id = gio.g_app_info_get_id(info);
    const char *cmdline = gio.g_app_info_get_commandline(info);
    TRACE("%s: application %s, command line %s\n", reason.c_str(), id ? id : "(none)", cmdline ? cmdline : "(none)");
    std::string app_id = id ? id : "(none)";

    /* Terminal=true: a console of its own, as CreateProcessW makes it (terminal_app.cpp). */
    if (gio.g_desktop_app_info_get_boolean(app, "Terminal"))
        return open_in_terminal(gio, app, request, uris, process);

    if (request.want_process)
        app = spawnable_application(gio, app);
    bool activatable = gio.g_desktop_app_info_get_boolean(app, "DBusActivatable");
    launch_state state;
    BOOL launched = launch_application(gio, app, app_id, uris, request, state);
    gio.g_object_unref(app);
    if (!launched)
        return FALSE;
    if (activatable && state.pids.empty())
        flush_session_bus(gio);
    for (GPid pid : state.pids)
        TRACE("started %s, pid %d\n", app_id.c_str(), (int)pid);
    if (state.pids.empty())
        TRACE("started %s, no process of ours\n", app_id.c_str());

    if (request.want_process)
        *process = wait_handle(state);
    return TRUE;
}

} // namespace kivo
