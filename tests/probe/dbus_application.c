/* A desktop application that is activated over D-Bus, for the tests: it owns
 * its name on the session bus and serves org.freedesktop.Application there.
 * Activate and Open are written to the report, a line each ("activate", or
 * "open" and then a line a URI), and answered; the application ends once it
 * has answered. With "silent" it answers nothing and stays until the bus
 * ends, or 60 s.
 *
 *   dbus_application NAME REPORT [silent]  (what a .service file's Exec runs) */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

/* What GIO calls: Open with (as, a{sv}), Activate with (a{sv}). */
static const char interface_xml[] =
    "<node><interface name='org.freedesktop.Application'>"
    "<method name='Activate'><arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "<method name='Open'><arg type='as' name='uris' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";

static const char *report;
static gboolean silent;
static GMainLoop *loop;

static void called(GDBusConnection *bus, const char *sender, const char *path, const char *interface,
                   const char *method, GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data)
{
    (void)sender, (void)path, (void)interface, (void)data;
    if (silent)
        return; /* the call is never answered */
    FILE *out = fopen(report, "w");
    if (out) {
        if (!strcmp(method, "Open")) {
            GVariantIter *uris;
            const char *uri;
            fputs("open\n", out);
            g_variant_get(parameters, "(as@a{sv})", &uris, NULL);
            while (g_variant_iter_next(uris, "&s", &uri))
                fprintf(out, "%s\n", uri);
            g_variant_iter_free(uris);
        } else
            fputs("activate\n", out);
        fclose(out);
    }
    g_dbus_method_invocation_return_value(invocation, NULL);
    /* the answer is queued: it must be on the bus before we end */
    g_dbus_connection_flush_sync(bus, NULL, NULL);
    g_main_loop_quit(loop);
}

static const GDBusInterfaceVTable vtable = {called, NULL, NULL, {0}};

static void acquired(GDBusConnection *bus, const char *name, gpointer data)
{
    GDBusNodeInfo *node = data;
    char *path = g_strconcat("/", name, NULL);
    for (char *c = path; *c; c++)
        *c = *c == '.' ? '/' : *c == '-' ? '_' : *c;
    g_dbus_connection_register_object(bus, path, node->interfaces[0], &vtable, NULL, NULL, NULL);
    g_free(path);
}

static void lost(GDBusConnection *bus, const char *name, gpointer data)
{
    (void)bus, (void)name, (void)data;
    g_main_loop_quit(loop);
}

static gboolean too_long(gpointer data)
{
    (void)data;
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s NAME REPORT [silent]\n", argv[0]);
        return 2;
    }
    report = argv[2];
    silent = argc > 3 && !strcmp(argv[3], "silent");
    GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(interface_xml, NULL);
    loop = g_main_loop_new(NULL, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, acquired, NULL, lost, node, NULL);
    g_timeout_add_seconds(60, too_long, NULL);
    g_main_loop_run(loop);
    return 0;
}
