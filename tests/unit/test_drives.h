/* The tests' own drives: a private prefix, made before main, and scratch
 * directories under its drive C:. */
#ifndef START_TESTS_UNIT_TEST_DRIVES_H
#define START_TESTS_UNIT_TEST_DRIVES_H

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "scratch_files.h"
#include "wide_strings.h"

/* A private prefix with drives, set up before anything reads the drive table:
 *   C: -> <root>/drive_c, D: -> <root>/drive_c/sub (nested), E: -> dangling. */
struct test_prefix {
    std::string root;
    test_prefix()
    {
        char tmpl[] = "/tmp/kivo-paths-XXXXXX";
        if (!mkdtemp(tmpl))
            abort();
        char *real = realpath(tmpl, nullptr);
        root = real;
        free(real);
        mkdir((root + "/prefix").c_str(), 0700);
        mkdir((root + "/prefix/dosdevices").c_str(), 0700);
        mkdir((root + "/drive_c").c_str(), 0700);
        mkdir((root + "/drive_c/sub").c_str(), 0700);
        mkdir((root + "/drive_c/work").c_str(), 0700);
        if (symlink((root + "/drive_c").c_str(), (root + "/prefix/dosdevices/c:").c_str()) ||
            symlink((root + "/drive_c/sub").c_str(), (root + "/prefix/dosdevices/d:").c_str()) ||
            symlink((root + "/missing").c_str(), (root + "/prefix/dosdevices/e:").c_str()))
            abort();
        setenv("KIVOPREFIX", (root + "/prefix").c_str(), 1);
    }
    ~test_prefix() { shell("rm -rf '" + root + "'"); }
    std::string c(const std::string &rest = "") const { return root + "/drive_c" + rest; }
};

inline const test_prefix &prefix()
{
    static test_prefix p;
    return p;
}

/* Before main: the drive table is read once per process, at its first use.
 * (One a file that includes this; they all stand for the one prefix.) */
[[maybe_unused]] static const test_prefix &prefix_at_start = prefix();

/* A fresh directory under drive C:, removed afterwards. */
struct scratch {
    std::string unix;
    std::u16string dos;
    explicit scratch(const std::string &name)
    {
        unix = prefix().c("/" + name);
        shell("rm -rf '" + unix + "'");
        mkdir(unix.c_str(), 0755);
        dos = u"C:\\" + u16(name);
    }
    ~scratch() { shell("chmod -R u+rwx '" + unix + "' 2>/dev/null; rm -rf '" + unix + "'"); }
};

#endif
