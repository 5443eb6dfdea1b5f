/* A private desktop for the tests that open a document: data and config
 * directories of its own, the machine's MIME database, and for text/plain an
 * application whose Exec is the probe, given the document; no session bus and
 * no display. Its directories can be read by any user, and its runtime and
 * report directories made another's (for_user), for tests that start as
 * another user. */
#ifndef START_TESTS_DOCUMENTS_H
#define START_TESTS_DOCUMENTS_H

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

struct document_desktop {
    temp_dir root;
    std::string notes = root / "notes.txt";     /* the document */
    std::string report = root / "out/report";   /* where the probe reports */

    document_desktop()
    {
        chmod(root.path.c_str(), 0755);
        for (auto dir : {"data", "data/applications", "config", "sys", "home"})
            mkdir((root / dir).c_str(), 0755);
        mkdir((root / "out").c_str(), 0755);
        mkdir((root / "run").c_str(), 0700);
        if (symlink("/usr/share/mime", (root / "sys/mime").c_str()))
            return;
        write_file(root / "data/applications/viewer.desktop",
                   "[Desktop Entry]\nType=Application\nName=Viewer\nExec=\"" + probe_exe() +
                       "\" %f\nMimeType=text/plain;\n");
        write_file(root / "config/mimeapps.list", "[Default Applications]\ntext/plain=viewer.desktop\n");
        write_file(notes, "some notes\n");
    }

    /* The variables that make it the desktop, over those of a run (the probe reports to report). */
    void apply(run_options &o) const
    {
        for (std::string v : {"XDG_DATA_HOME=" + root / "data", "XDG_CONFIG_HOME=" + root / "config",
                              "XDG_DATA_DIRS=" + root / "sys", "XDG_CONFIG_DIRS=" + root / "none",
                              "HOME=" + root / "home", "XDG_RUNTIME_DIR=" + root / "run", "PROBE_OUT=" + report}) {
            std::string name = v.substr(0, v.find('=') + 1);
            std::erase_if(o.set_env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
            o.set_env.push_back(v);
        }
        for (std::string v : {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                              "XDG_CURRENT_DESKTOP", "BROWSER",
                              "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID"})
            o.unset_env.push_back(v);
    }
    /* Its runtime and report directories, another user's. */
    bool for_user(int uid) const
    {
        return chown((root / "run").c_str(), uid, uid) == 0 && chown((root / "out").c_str(), uid, uid) == 0;
    }
    bool opened() const { return access(report.c_str(), F_OK) == 0; }
};

} // namespace e2e

#endif
