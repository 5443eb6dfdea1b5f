/* Which applications open which documents, directories and URLs, through
 * GIO: URL scheme or content type -> default application, each document its
 * own, as gio open chooses; then each application's Exec line expanded as GIO
 * expands it, into the instances that open_plan.cpp starts. An activation over
 * D-Bus is made here, as GIO makes it, and its answer awaited. */
#include "internal/gio_open.h"

#include "internal/gio_loader.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>

#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace kivo {

namespace {

std::string url_scheme(const std::string &url)
{
    std::string scheme = url.substr(0, url.find(':'));
    for (char &c : scheme)
        if (c >= 'A' && c <= 'Z')
            c = (char)(c - 'A' + 'a');
    return scheme;
}

/* A document as the plan takes it: a local file by its path (a file: URL's
 * too, its fragment left out, as GIO reads it), or a URL. */
struct resolved {
    std::string path;  /* a local file's; empty for a URL */
    std::string uri;   /* what the codes for URLs give: the URL as given, or the file's file: URI */
    std::string shown; /* the document as the user named it, for the lines that say what failed */
    std::string type;  /* the type its application is the default for */
    bool local() const { return !path.empty(); }
};

/* False with the last error and the failure's line when the document is no file. */
bool resolve_document(const gio_api &gio, const document &doc, resolved &out, std::string &failure)
{
    out.shown = shown_name(doc.target);
    if (!doc.is_url || url_scheme(doc.target) == "file") {
        if (doc.is_url) {
            /* GIO's local files take file: URLs with a fragment, which names a place in the file */
            std::string file_part = doc.target.substr(0, doc.target.find('#'));
            gchar *path = gio.g_filename_from_uri(file_part.c_str(), nullptr, nullptr);
            struct stat st;
            if (!path || stat(path, &st) != 0) {
                failure = out.shown + (path ? " names no file that exists" : " names no local file");
                gio.g_free(path);
                SetLastError(ERROR_FILE_NOT_FOUND);
                return false;
            }
            out.path = path;
            out.uri = doc.target;
            gio.g_free(path);
            return true;
        }
        out.path = doc.target;
        gchar *uri = gio.g_filename_to_uri(doc.target.c_str(), nullptr, nullptr);
        if (!uri) {
            failure = out.shown + " is no absolute file name";
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        out.uri = uri;
        gio.g_free(uri);
        return true;
    }
    out.uri = doc.target;
    return true;
}

/* The content type GIO's file information gives (what gio info -a
 * standard::content-type shows): by the name and the first bytes, never
 * reading what is not a regular file. */
std::string content_type(const gio_api &gio, const std::string &path)
{
    GFile *file = gio.g_vfs_get_file_for_path(gio.g_vfs_get_local(), path.c_str());
    GFileInfo *info = file ? gio.g_file_query_info(file, "standard::content-type", G_FILE_QUERY_INFO_NONE, nullptr,
                                                   nullptr)
                           : nullptr;
    const char *type = info ? gio.g_file_info_get_content_type(info) : nullptr;
    std::string result = type ? type : "application/octet-stream";
    if (info)
        gio.g_object_unref(info);
    if (file)
        gio.g_object_unref(file);
    return result;
}

GDesktopAppInfo *desktop_app(const gio_api &gio, GAppInfo *app)
{
    if (app && !gio.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance *>(app),
                                               gio.g_desktop_app_info_get_type())) {
        gio.g_object_unref(app);
        app = nullptr;
    }
    return reinterpret_cast<GDesktopAppInfo *>(app);
}

/* The type a document is shown with where it was not needed to choose (an
 * application named for all documents): its content type, or its URL's. */
const std::string &type_for_lines(const gio_api &gio, resolved &doc)
{
    if (doc.type.empty())
        doc.type = doc.local() ? content_type(gio, doc.path) : "x-scheme-handler/" + url_scheme(doc.uri);
    return doc.type;
}

/* The default for file: URLs, looked up once a request: it takes every local file where it is set. */
struct file_default {
    bool known = false;
    GDesktopAppInfo *app = nullptr; /* a reference of its own */
};

/* The named application, else the default for the URL's scheme, else (for
 * a local file, as gio open goes: its file: URI first) the default for file:
 * URLs or for the file's content type; doc.type is set to what it was chosen
 * for. NULL with ERROR_NO_ASSOCIATION and the failure's line when there is none. */
GDesktopAppInfo *choose_application(const gio_api &gio, const open_request &request, resolved &doc,
                                    file_default &files, std::string &reason, std::string &failure)
{
    GDesktopAppInfo *app;
    if (!request.desktop_id.empty()) {
        std::string id = request.desktop_id;
        if (id.size() < 8 || id.compare(id.size() - 8, 8, ".desktop") != 0)
            id += ".desktop";
        reason = "class " + request.desktop_id;
        if (!(app = desktop_app(gio, reinterpret_cast<GAppInfo *>(gio.g_desktop_app_info_new(id.c_str())))))
            failure = shown_name(request.desktop_id) + " names no application: no " + id +
                      " is installed in the applications directories of XDG_DATA_HOME and XDG_DATA_DIRS";
    } else {
        std::string scheme = doc.local() ? "file" : url_scheme(doc.uri);
        doc.type = "x-scheme-handler/" + scheme;
        reason = "scheme " + scheme;
        if (!doc.local())
            app = desktop_app(gio, gio.g_app_info_get_default_for_uri_scheme(scheme.c_str()));
        else {
            if (!files.known) {
                files.app = desktop_app(gio, gio.g_app_info_get_default_for_uri_scheme("file"));
                files.known = true;
            }
            /* (g_object_ref) : also a macro of GLib's headers */
            app = files.app ? static_cast<GDesktopAppInfo *>((gio.g_object_ref)(files.app)) : nullptr;
        }
        if (!app && doc.local()) {
            doc.type = content_type(gio, doc.path);
            reason = "type " + doc.type;
            app = desktop_app(gio, gio.g_app_info_get_default_for_type(doc.type.c_str(), FALSE));
        }
        /* a file we may not read has a type from its name alone: the permission, which the caller can
         * name, is the cause, not the type */
        if (!app && (!doc.local() || access(doc.path.c_str(), R_OK) == 0))
            failure = doc.shown + ": no application opens " + doc.type + ": choose one with xdg-mime default " +
                      "APP.desktop " + doc.type;
    }
    if (!app) {
        WARN("no application for %s\n", reason.c_str());
        SetLastError(ERROR_NO_ASSOCIATION);
    }
    return app;
}

/* Whether a session bus can be asked at all: its address is given, or the
 * socket of the user's bus is where the address would default to. Without
 * one, GDBus is never set up. */
bool session_bus_reachable()
{
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    return runtime && *runtime && stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

/* The name it is activated by, as GIO takes it: the desktop file's name
 * without .desktop, where DBusActivatable is set and that is a bus name. */
std::string activation_name(const gio_api &gio, GDesktopAppInfo *app)
{
    if (!gio.g_desktop_app_info_get_boolean(app, "DBusActivatable"))
        return "";
    const char *file = gio.g_desktop_app_info_get_filename(app);
    if (!file)
        return "";
    std::string name = strrchr(file, '/') ? strrchr(file, '/') + 1 : file;
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
        return "";
    name.resize(name.size() - 8);
    return name[0] != ':' && gio.g_dbus_is_name(name.c_str()) ? name : "";
}

/* org.freedesktop.Application's Open (or Activate, with no URI) on the
 * session bus, as GIO sends it, and its answer awaited for as long as GDBus
 * waits by default. False with the last error (ERROR_TIMEOUT when none came,
 * else ERROR_DDE_FAIL) and the bus's reason in why. */
bool activate(const gio_api &gio, GDBusConnection *bus, const std::string &name, const std::vector<std::string> &uris,
              std::string &why)
{
    std::string path = "/" + name;
    for (char &c : path)
        c = c == '.' ? '/' : c == '-' ? '_' : c;
    std::vector<const char *> list;
    for (const std::string &uri : uris)
        list.push_back(uri.c_str());
    list.push_back(nullptr);
    GVariant *platform_data = gio.g_variant_new_array(reinterpret_cast<const GVariantType *>("{sv}"), nullptr, 0);
    GVariant *parameters = uris.empty() ? gio.g_variant_new("(@a{sv})", platform_data)
                                        : gio.g_variant_new("(^as@a{sv})", list.data(), platform_data);
    GError *error = nullptr;
    GVariant *reply = gio.g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.Application",
                                                      uris.empty() ? "Activate" : "Open", parameters, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply) {
        gio.g_variant_unref(reply);
        TRACE("activated %s\n", name.c_str());
        return true;
    }
    DWORD code = ERROR_DDE_FAIL;
    if (error) {
        gio.g_dbus_error_strip_remote_error(error);
        why = error->message;
        if (error->domain == gio.g_io_error_quark() && error->code == G_IO_ERROR_TIMED_OUT)
            code = ERROR_TIMEOUT;
        gio.g_error_free(error);
    }
    WARN("%s was not activated: %s\n", name.c_str(), why.c_str());
    SetLastError(code);
    return false;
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
    const std::vector<resolved> &documents;
    size_t first, count; /* the instance's documents */
    bool coded = false;  /* a code for files was seen */
    bool taken = false;
};

/* One document's value for a code for files. */
std::string file_value(char code, const resolved &doc)
{
    const std::string &path = doc.path;
    switch (code) {
    case 'u':
    case 'U': /* a local file goes as its path, unless its URI has a fragment */
        return shell_quoted(doc.local() && doc.uri.find('#') == std::string::npos ? path : doc.uri);
    case 'd':
    case 'D':
        return doc.local() ? shell_quoted(path.substr(0, std::max<size_t>(path.rfind('/'), 1))) : "";
    case 'n':
    case 'N':
        return doc.local() ? shell_quoted(path.substr(path.rfind('/') + 1)) : "";
    default:
        return doc.local() ? shell_quoted(path) : "";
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
            std::string one = file_value(code, t.documents[i]);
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
    std::string activated_by; /* the bus name it is activated by; empty: it is spawned */
};

/* An application's identity: its desktop id, else its file. */
std::string app_key(const gio_api &gio, GDesktopAppInfo *app)
{
    const char *id = gio.g_app_info_get_id(reinterpret_cast<GAppInfo *>(app));
    const char *file = gio.g_desktop_app_info_get_filename(app);
    return id ? id : file ? file : "(none)";
}

/* The group's instances, added to the plan, or its activation (activated_by
 * set, where the caller does not wait or the application has no Exec line);
 * false with the last error and the failure's line. */
bool plan_group(const gio_api &gio, app_group &group, const open_request &request, std::vector<resolved> &all,
                bool bus_reachable, open_plan &plan)
{
    GDesktopAppInfo *app = group.app;
    GAppInfo *info = reinterpret_cast<GAppInfo *>(app);
    const char *exec = gio.g_app_info_get_commandline(info);
    TRACE("%s: application %s, command line %s\n", group.reason.c_str(), group.id.c_str(), exec ? exec : "(none)");
    resolved &first = all[group.documents[0]];

    bool in_terminal = gio.g_desktop_app_info_get_boolean(app, "Terminal");
    /* A caller that does not wait lets the desktop activate what it can; one
     * without an Exec line can only be activated, with no process to wait for. */
    if (!in_terminal && bus_reachable && (!request.want_process || !exec || !*exec))
        group.activated_by = activation_name(gio, app);
    if (!group.activated_by.empty())
        return true;
    if (!exec || !*exec) {
        WARN("%s has no Exec line\n", group.id.c_str());
        plan.failure = first.shown + " goes to " + group.id + " (" + type_for_lines(gio, first) +
                       "), which has no Exec line to start it by";
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }

    /* the first document of each instance is shown with its type, should it not start */
    size_t n = group.documents.size(), per_instance = takes_a_list(exec) ? n : 1;
    std::vector<resolved> documents;
    for (size_t k = 0; k < n; k++) {
        if (k % per_instance == 0)
            type_for_lines(gio, all[group.documents[k]]);
        documents.push_back(all[group.documents[k]]);
    }
    planned_instance model;
    model.in_terminal = in_terminal;
    if (const char *name = gio.g_app_info_get_name(info))
        model.title = name;
    /* the application's own working directory first, as GIO gives it */
    char *path = gio.g_desktop_app_info_get_string(app, "Path");
    model.directory = path && *path ? path : request.directory;
    gio.g_free(path);
    model.application = group.id;
    for (size_t at = 0; at < n; at += per_instance) {
        field_target target = {documents, at, std::min(per_instance, n - at)};
        planned_instance instance = model;
        instance.first_document = group.documents[at];
        instance.document = documents[at].shown;
        instance.type = documents[at].type;
        if (!expand_exec_line(gio, app, target, instance.argv)) {
            WARN("the Exec line of %s cannot be split\n", group.id.c_str());
            plan.failure = documents[at].shown + " goes to " + group.id + " (" + documents[at].type +
                           "), whose Exec line cannot be split: " + exec;
            SetLastError(ERROR_BAD_FORMAT);
            return false;
        }
        plan.instances.push_back(std::move(instance));
    }
    return true;
}

/* The activations, once everything else of the plan is known to start:
 * false with the last error and the failure's line at the first one that
 * fails (those before it have happened). Without a bus to be had, the
 * applications are spawned after all, as GIO spawns them. */
bool activate_groups(const gio_api &gio, std::vector<app_group> &groups, const open_request &request,
                     std::vector<resolved> &all, open_plan &plan)
{
    GDBusConnection *bus = nullptr;
    for (app_group &group : groups) {
        if (group.activated_by.empty())
            continue;
        if (!bus && !(bus = gio.g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr))) {
            TRACE("no session bus: %s is spawned\n", group.id.c_str());
            group.activated_by.clear();
            open_request spawned = request;
            spawned.want_process = true;
            if (!plan_group(gio, group, spawned, all, false, plan))
                return false;
            continue;
        }
        std::vector<std::string> uris;
        for (size_t i : group.documents)
            uris.push_back(all[i].uri);
        std::string why;
        if (!activate(gio, bus, group.activated_by, uris, why)) {
            resolved &first = all[group.documents[0]];
            plan.failure = first.shown + " goes to " + group.id + " (" + type_for_lines(gio, first) +
                           "), which D-Bus did not activate: " + why;
            DWORD error = GetLastError();
            gio.g_object_unref(bus);
            SetLastError(error);
            return false;
        }
    }
    if (bus)
        gio.g_object_unref(bus);
    return true;
}

} // namespace

bool plan_opening(const open_request &request, open_plan &plan)
{
    plan.instances.clear();
    plan.failure.clear();
    const gio_api *loaded = load_gio();
    if (!loaded) {
        plan.failure = std::string(why_no_gio()) + ": documents and URLs cannot be opened";
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }
    const gio_api &gio = *loaded;

    size_t n = request.documents.size();
    if (!n) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<resolved> documents(n);
    for (size_t i = 0; i < n; i++)
        if (!resolve_document(gio, request.documents[i], documents[i], plan.failure))
            return false;

    /* Every document's application first: one that has none fails the whole
     * request before anything starts. */
    std::vector<app_group> groups;
    file_default files;
    bool ok = true;
    for (size_t i = 0; ok && i < n; i++) {
        if (i && !request.desktop_id.empty()) {
            groups[0].documents.push_back(i);
            continue;
        }
        std::string reason;
        GDesktopAppInfo *app = choose_application(gio, request, documents[i], files, reason, plan.failure);
        if (!(ok = app != nullptr))
            break;
        std::string key = app_key(gio, app);
        auto same = std::find_if(groups.begin(), groups.end(), [&](const app_group &g) { return g.id == key; });
        if (same != groups.end()) {
            gio.g_object_unref(app);
            same->documents.push_back(i);
        } else
            groups.push_back({app, key, reason, {i}, ""});
    }
    bool bus_reachable = ok && session_bus_reachable();
    for (size_t g = 0; ok && g < groups.size(); g++)
        ok = plan_group(gio, groups[g], request, documents, bus_reachable, plan);
    /* Only a plan that holds for every document starts anything: what is to
     * be spawned is checked before an application is activated. */
    bool activations = std::any_of(groups.begin(), groups.end(), [](const app_group &g) { return !g.activated_by.empty(); });
    if (ok && activations)
        ok = instances_can_start(plan) && activate_groups(gio, groups, request, documents, plan);
    DWORD error = GetLastError();
    for (app_group &g : groups)
        gio.g_object_unref(g.app);
    if (files.app)
        gio.g_object_unref(files.app);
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
