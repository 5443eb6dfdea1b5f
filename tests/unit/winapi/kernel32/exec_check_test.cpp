/* The exec check's arguments against the kernel's room for them: at the edge
 * of the room, for an image and for a script (whose own name, argument and
 * interpreter's name the kernel adds), check_exec says what a real execve of
 * the same file and arguments says. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "internal/exec_check.h"
#include "real_exec.h"

namespace {

/* The room of execve's strings and pointers under our stack limit. */
unsigned long long room()
{
    struct rlimit r;
    getrlimit(RLIMIT_STACK, &r);
    unsigned long long limit = 6ULL << 20;
    if (r.rlim_cur != RLIM_INFINITY && r.rlim_cur / 4 < limit)
        limit = r.rlim_cur / 4;
    return limit < 128 * 1024 ? 128 * 1024 : limit;
}

TEST(ExecCheck, ArgumentsFitTheRoomAsTheKernelCountsThem)
{
    char dir[] = "/tmp/kc-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string image = std::string(dir) + "/true", script = std::string(dir) + "/script";
    ASSERT_EQ(system(("cp /bin/true " + image).c_str()), 0);
    std::ofstream(script) << "#!" << image << " -x\n";
    chmod(script.c_str(), 0755);
    /* the interpreter's name, its argument and their NULs join the script's arguments */
    const long script_adds = (long)image.size() + 1 + 3;
    const struct {
        const char *name;
        std::string path;
        long over; /* past the room by this much, counted without what a script adds */
        int refusal;
    } cases[] = {
        {"an image filling the room", image, 0, 0},
        {"an image a byte past it", image, 1, E2BIG},
        {"a script whose interpreter fills it", script, -script_adds, 0},
        {"a script whose interpreter is a byte past it", script, -script_adds + 1, E2BIG},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        /* the filename and argv[0] (the path), argv[0]'s pointer, then strings of at most 128 KiB with their
         * NULs (the kernel's limit), each with its pointer */
        long long left = (long long)room() + c.over - 2 * (long long)(c.path.size() + 1) - 8;
        std::vector<std::string> words;
        while (left > 0) {
            long long n = left - 9 > 131071 ? 131071 : left - 9; /* its NUL and its pointer */
            if (n < 0)
                n = 0;
            words.push_back(std::string((size_t)n, 'a'));
            left -= n + 1 + 8;
        }
        ASSERT_EQ(left, 0) << "the arguments cannot be made to the byte";
        std::vector<char *> argv = {const_cast<char *>(c.path.c_str())};
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> strings = {c.path};
        strings.insert(strings.end(), words.begin(), words.end());
        EXPECT_EQ(tables::real_exec(c.path, strings), c.refusal) << "the kernel here";
        char *envp[] = {nullptr};
        kivo::exec_outlook out = kivo::check_exec(c.path.c_str(), argv.data(), envp, nullptr);
        EXPECT_EQ(out.refusal, c.refusal);
        if (c.refusal) {
            EXPECT_EQ(out.error, (DWORD)ERROR_FILENAME_EXCED_RANGE);
        }
    }
    EXPECT_EQ(system(("rm -rf " + std::string(dir)).c_str()), 0);
}

} // namespace
