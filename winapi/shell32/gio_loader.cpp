/* Opening GIO on demand: dlopen once, every function resolved by dlsym (the
 * handle's lookup covers GLib and GObject, which GIO depends on). */
#include "internal/gio_loader.h"

#include <dlfcn.h>

#include <string>

#include <windows.h>

#include "kivo/debug.h"

// Loads GIO at the first call of load_gio and hands out a table of its function pointers. The
// outcome is kept for the life of the process, a null included, so a failed load is not tried
// again. A failure leaves its reason in why_not, so why_no_gio has something to tell only after
// load_gio has returned null.
KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace kivo {

const char gio_library_name[] = "libgio-2.0.so.0";

namespace {

/* Why GIO could not be loaded, for the line that says so. */
std::string why_not;

// F is deduced from the table's field, so the cast gives the pointer that field's type.
template <class F> bool resolve(void *lib, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    if (!fn) {
        WARN("%s lacks %s\n", gio_library_name, name);
        if (why_not.empty())
            why_not = std::string(gio_library_name) + " lacks " + name;
    }
    return fn != nullptr;
}

const gio_api *open_gio()
{
    /* Never closed: GLib cannot be unloaded once its types are registered. */
    void *lib = dlopen(gio_library_name, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror forgets its message once read, so this one call serves both the log and why_not.
        const char *why = dlerror();
        WARN("cannot load %s (%s): documents and URLs cannot be opened\n", gio_library_name, why ? why : "");
        why_not = std::string(gio_library_name) + " cannot be loaded (" + (why ? why : "") + ")";
        return nullptr;
    }
    // Static, because the returned pointer must outlive this call.
    static gio_api api;
// One word gives both symbol and field: g_free becomes resolve(lib, "g_free", api.g_free).
#define KIVO_RESOLVE(name) resolve(lib, #name, api.name)
    // The chain stops at the first missing function; the entries after it stay null, and the table
    // is then withheld.
    bool ok = KIVO_RESOLVE(g_free) && KIVO_RESOLVE(g_error_free) && KIVO_RESOLVE(g_filename_to_uri) &&
              KIVO_RESOLVE(g_filename_from_uri) && KIVO_RESOLVE(g_object_ref) && KIVO_RESOLVE(g_object_unref) &&
              KIVO_RESOLVE(g_type_check_instance_is_a) && KIVO_RESOLVE(g_vfs_get_local) &&
              KIVO_RESOLVE(g_vfs_get_file_for_path) && KIVO_RESOLVE(g_file_query_info) &&
              KIVO_RESOLVE(g_file_info_get_content_type) && KIVO_RESOLVE(g_app_info_get_default_for_type) &&
              KIVO_RESOLVE(g_app_info_get_default_for_uri_scheme) && KIVO_RESOLVE(g_app_info_get_id) &&
              KIVO_RESOLVE(g_app_info_get_commandline) && KIVO_RESOLVE(g_desktop_app_info_get_type) &&
              KIVO_RESOLVE(g_desktop_app_info_new) && KIVO_RESOLVE(g_desktop_app_info_get_filename) &&
              KIVO_RESOLVE(g_desktop_app_info_get_boolean) && KIVO_RESOLVE(g_bus_get_sync) &&
              KIVO_RESOLVE(g_dbus_is_name) && KIVO_RESOLVE(g_dbus_connection_call_sync) &&
              KIVO_RESOLVE(g_dbus_error_strip_remote_error) && KIVO_RESOLVE(g_io_error_quark) &&
              KIVO_RESOLVE(g_variant_new) && KIVO_RESOLVE(g_variant_new_array) && KIVO_RESOLVE(g_variant_unref) &&
              /* the Exec line, expanded as GIO expands it */
              KIVO_RESOLVE(g_shell_parse_argv) && KIVO_RESOLVE(g_strfreev) && KIVO_RESOLVE(g_app_info_get_name) &&
              KIVO_RESOLVE(g_desktop_app_info_get_string);
#undef KIVO_RESOLVE
    if (!ok) {
        WARN("%s is too old: documents and URLs cannot be opened\n", gio_library_name);
        return nullptr;
    }
    TRACE("loaded %s\n", gio_library_name);
    return &api;
}

} // namespace

const gio_api *load_gio()
{
    // Threads that arrive together wait here until the one run of open_gio is done.
    static const gio_api *const api = open_gio();
    return api;
}

// Empty unless loading failed; the text belongs to why_not, so callers must not free it.
const char *why_no_gio() { return why_not.c_str(); }

} // namespace kivo
