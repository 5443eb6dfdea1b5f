/* GIO (gio-unix-2.0), opened with dlopen the first time the shell needs an
 * application, so that starting an executable never loads it. */
#ifndef KIVO_INTERNAL_GIO_LOADER_H
#define KIVO_INTERNAL_GIO_LOADER_H

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace kivo {

#define KIVO_GIO_FN(name) decltype(&::name) name

/* The GLib, GObject and GIO functions the shell calls, looked up by name. */
struct gio_api {
    KIVO_GIO_FN(g_free);
    KIVO_GIO_FN(g_error_free);
    KIVO_GIO_FN(g_filename_to_uri);
    KIVO_GIO_FN(g_filename_from_uri);
    KIVO_GIO_FN(g_object_ref);
    KIVO_GIO_FN(g_object_unref);
    KIVO_GIO_FN(g_type_check_instance_is_a);
    /* a file's content type, as GIO's own file information gives it */
    KIVO_GIO_FN(g_vfs_get_local);
    KIVO_GIO_FN(g_vfs_get_file_for_path);
    KIVO_GIO_FN(g_file_query_info);
    KIVO_GIO_FN(g_file_info_get_content_type);
    KIVO_GIO_FN(g_app_info_get_default_for_type);
    KIVO_GIO_FN(g_app_info_get_default_for_uri_scheme);
    KIVO_GIO_FN(g_app_info_get_id);
    KIVO_GIO_FN(g_app_info_get_commandline);
    KIVO_GIO_FN(g_desktop_app_info_get_type);
    KIVO_GIO_FN(g_desktop_app_info_new);
    KIVO_GIO_FN(g_desktop_app_info_get_filename);
    KIVO_GIO_FN(g_desktop_app_info_get_boolean);
    /* an activation over D-Bus, and its answer */
    KIVO_GIO_FN(g_bus_get_sync);
    KIVO_GIO_FN(g_dbus_is_name);
    KIVO_GIO_FN(g_dbus_connection_call_sync);
    KIVO_GIO_FN(g_dbus_error_strip_remote_error);
    KIVO_GIO_FN(g_io_error_quark);
    KIVO_GIO_FN(g_variant_new);
    KIVO_GIO_FN(g_variant_new_array);
    KIVO_GIO_FN(g_variant_unref);
    /* the Exec line, expanded as GIO expands it */
    KIVO_GIO_FN(g_shell_parse_argv);
    KIVO_GIO_FN(g_strfreev);
    KIVO_GIO_FN(g_app_info_get_name);
    KIVO_GIO_FN(g_desktop_app_info_get_string);
};

#undef KIVO_GIO_FN

/* The name dlopen is given. */
extern const char gio_library_name[];

/* The functions, loaded once per process; NULL when the library or one of its
 * functions is missing (a warn-class message on channel shell says which, and
 * why_no_gio, in words for the user). */
const gio_api *load_gio();
const char *why_no_gio();

} // namespace kivo

#endif
