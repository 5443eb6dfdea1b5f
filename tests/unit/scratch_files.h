/* Files for the tests of the layer to work on: a scratch directory removed
 * afterwards, empty files, a current directory for one test, and the Z: name
 * of a Unix path. */
#ifndef START_TESTS_UNIT_SCRATCH_FILES_H
#define START_TESTS_UNIT_SCRATCH_FILES_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/text.h"

inline void shell(const std::string &command)
{
    int ignored = system(command.c_str());
    (void)ignored;
}

inline void touch(const std::string &path, int mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

/* A fresh directory under base, with all it holds removed afterwards. */
struct scratch_dir {
    std::string path;
    explicit scratch_dir(const char *base = "/tmp")
    {
        std::string tmpl = std::string(base) + "/kivo-scratch-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        path = tmpl;
    }
    ~scratch_dir() { shell("rm -rf '" + path + "'"); }
    std::string file(const std::string &name, const std::string &content, mode_t mode)
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        chmod(p.c_str(), mode);
        return p;
    }
};

/* Runs a test body with the Unix current directory set, then restores it. */
struct in_directory {
    std::string saved;
    explicit in_directory(const std::string &dir)
    {
        char buf[4096];
        saved = getcwd(buf, sizeof(buf)) ? buf : "/";
        if (chdir(dir.c_str()))
            abort();
    }
    ~in_directory()
    {
        int ignored = chdir(saved.c_str());
        (void)ignored;
    }
};

/* The Z: form of an absolute Unix path (of characters a DOS name can hold). */
inline std::u16string z_form(const std::string &unix_path)
{
    std::u16string s = u"Z:" + kivo::utf8_to_utf16(unix_path);
    for (auto &c : s)
        if (c == u'/')
            c = u'\\';
    return s;
}

#endif
