/* The image reader against the kernel: each file, made from /bin/true or by
 * hand, is read and executed for real (execve in a child, empty
 * environment), and the reader's refusal is the errno execve gives; #! lines
 * parse as the kernel parses them, and the depth of scripts is the kernel's. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "internal/binarytype.h"
#include "internal/image_reader.h"
#include "real_exec.h"

namespace {

// Compares the image reader with the running kernel: each case writes a file into a scratch
// directory, executes it through real_exec and reads it through read_image_chain, and both must
// give the same errno. The ELF cases are damaged copies of /bin/true, the script cases are #!
// lines and chains of scripts. The last tests check what is kept between calls: an unchanged file
// may be answered from memory, a rewritten one must be read again. The directory and its files go
// when the scratch object does.
struct scratch {
    scratch()
    {
        char tmpl[] = "/tmp/kr-XXXXXX"; /* short: its names fit where /bin/true's loader stands */
        path = mkdtemp(tmpl);
    }
    ~scratch()
    {
        // A failed removal is ignored, since a destructor has no result to give.
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str())) {
        }
    }
    std::string file(const std::string &name, const std::string &content, mode_t mode = 0755) const
    {
        std::string p = path + "/" + name;
        // The temporary stream closes at the end of this statement, so the content is complete and
        // no writer is left when the file is executed; execve refuses a file still open for
        // writing with ETXTBSY. An existing file is truncated and rewritten in place, which the
        // tests of changed files rely on. The chmod sets the mode whatever the umask is.
        std::ofstream(p, std::ios::binary) << content;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string path;
};

std::string bytes_of(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
}

// Overwrites bytes in place without changing the image's length, so at plus the size of T must lie
// within it. T must be named in the call, because it decides how many bytes of the header are
// written. memcpy permits any alignment.
template <class T> void put(std::string &image, size_t at, T value) { memcpy(&image[at], &value, sizeof(value)); }

/* What execve of the file says: 0 or its errno. */
int real_exec(const std::string &path) { return tables::real_exec(path, {path}); }

const std::string own_loader = "/lib64/ld-linux-x86-64.so.2";

/* /bin/true with its loader's name replaced (at most as long as its own). */
std::string with_loader(std::string image, const std::string &loader)
{
    // The NUL is part of the search, so a longer string that merely begins with this name is not
    // taken. The new name is padded with NULs to the old 27 bytes, which keeps every later offset
    // valid. A name that is too long, or an image without the loader, leaves the image unchanged.
    size_t at = image.find(own_loader + '\0');
    if (at != std::string::npos && loader.size() <= own_loader.size())
        image.replace(at, own_loader.size(), loader + std::string(own_loader.size() - loader.size(), '\0'));
    return image;
}

TEST(ImageReader, RefusesAnElfImageAsTheKernelDoes)
{
#if !defined(__x86_64__)
    GTEST_SKIP() << "the images are made from an x86-64 /bin/true";
#endif
    scratch d;
    const std::string image = bytes_of("/bin/true");
    ASSERT_NE(image.find(own_loader), std::string::npos) << "/bin/true names no loader " << own_loader;
    uint64_t phoff;
    memcpy(&phoff, &image[32], 8);
    /* the program header that names the loader */
    size_t interp = 0;
    // Entries of a 64-bit ELF program header table are 56 bytes long and begin with their type;
    // type 3 is the loader's entry. Its offset is kept because two cases below change its fields.
    for (size_t i = 0; i < 16; i++)
        if (image[phoff + 56 * i] == 3) {
            interp = phoff + 56 * i;
            break;
        }
    ASSERT_NE(interp, 0u);
    // Works on a copy, so each case has a single defect and the next starts from the intact image.
    auto changed = [&](std::function<void(std::string &)> change) {
        std::string copy = image;
        change(copy);
        return copy;
    };
    std::string other_machine_loader = bytes_of(own_loader);
    put<uint16_t>(other_machine_loader, 18, 183);
    d.file("ld-arm", other_machine_loader);
    // This file is only 10 bytes, too short for the 64 bytes of an ELF header, and is expected to
    // give EIO. The text below has 100 bytes, enough for a header but not a valid one, and gives
    // ELIBBAD.
    d.file("ld-sh", "#!/bin/sh\n");
    d.file("ld-text", std::string(100, 'x'));
    d.file("ld-nox", bytes_of(own_loader), 0644);
    mkdir((d.path + "/ld-dir").c_str(), 0755);
    // The numbers are offsets in the ELF header: 16 type, 18 machine, 54 entry size, 56 entry
    // count. In the loader's entry, 8 is the file offset of the name and 32 its length. 74 entries
    // of 56 bytes make 4144, just over a page of 4096, and are still accepted. The file cut to 100
    // bytes cannot hold a first entry, which would end at 120 at the earliest.
    const struct {
        const char *name;
        std::string content;
        int refusal;
    } cases[] = {
        {"as it is", image, 0},
        {"an object, not a program", changed([](std::string &i) { put<uint16_t>(i, 16, 1); }), ENOEXEC},
        {"another machine", changed([](std::string &i) { put<uint16_t>(i, 18, 183); }), ENOEXEC},
        {"i386 in a 64-bit class", changed([](std::string &i) { put<uint16_t>(i, 18, 3); }), ENOEXEC},
        {"no program headers", changed([](std::string &i) { put<uint16_t>(i, 56, 0); }), ENOEXEC},
        {"program headers of another size", changed([](std::string &i) { put<uint16_t>(i, 54, 55); }), ENOEXEC},
        {"more program headers than a page", changed([](std::string &i) { put<uint16_t>(i, 56, 74); }), 0},
        {"program headers past the end", image.substr(0, 100), ENOEXEC},
        {"a loader's name of one byte", changed([&](std::string &i) { put<uint64_t>(i, interp + 32, 1); }),
         ENOEXEC},
        {"a loader's name past the end", changed([&](std::string &i) { put<uint64_t>(i, interp + 8, 1u << 30); }),
         EIO},
        {"a loader's name without its NUL",
         changed([&](std::string &i) { i[i.find(own_loader) + own_loader.size()] = 'x'; }), ENOEXEC},
        {"a missing loader", with_loader(image, d.path + "/none"), ENOENT},
        {"a loader that is a directory", with_loader(image, d.path + "/ld-dir"), EACCES},
        {"a loader without x", with_loader(image, d.path + "/ld-nox"), EACCES},
        {"a loader that is a script", with_loader(image, d.path + "/ld-sh"), EIO},
        {"a loader that is a text", with_loader(image, d.path + "/ld-text"), ELIBBAD},
        {"a loader of another machine", with_loader(image, d.path + "/ld-arm"), ELIBBAD},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = d.file("elf" + std::to_string(n++), c.content);
        // The kernel is asked first: if this check fails as well, the table does not fit the
        // running kernel, and the reader need not be at fault.
        EXPECT_EQ(real_exec(path), c.refusal) << "the kernel here";
        const kivo::image_chain &chain = kivo::read_image_chain(path);
        EXPECT_EQ(chain.refusal, c.refusal) << strerror(chain.refusal);
        // The expectation is taken from the case's wording: "a missing loader" must set
        // loader_refused, while "a loader's name of one byte" must not, because there the defect
        // is in the program itself. Rewording a case can therefore change what is expected of it.
        EXPECT_EQ(chain.loader_refused, c.refusal && strstr(c.name, "loader") && !strstr(c.name, "name"));
    }
}

TEST(ImageReader, ParsesAScriptLineAsTheKernelDoes)
{
    scratch d;
    const std::string long_arg(300, 'a');
    // The limits count from the #!: with 252 b's the blank is the 256th byte and still ends the
    // name, with 253 it is the 257th and the name is refused as cut off. "#!/bin/true " takes 12
    // bytes, so 255 - 12 = 243 of the 300 argument bytes remain. A carriage return is no blank and
    // stays in the name or argument. The line with a NUL needs its length of 16, or the string
    // would stop there.
    const struct {
        std::string line;
        int refusal;
        std::string interpreter, argument;
    } cases[] = {
        {"#!/bin/true\n", 0, "/bin/true", ""},
        {"#!  /bin/true  -a   -b  \n", 0, "/bin/true", "-a   -b"},
        {"#!/bin/true\t-x\n", 0, "/bin/true", "-x"},
        {"#!/bin/true", 0, "/bin/true", ""}, /* the file ends: zeros end the line */
        {std::string("#!/bin/true\0 -a\n", 16), 0, "/bin/true", ""},
        {"#!/bin/true\r\n", ENOENT, "/bin/true\r", ""},
        {"#!/bin/true -a\r\n", 0, "/bin/true", "-a\r"},
        {"#!   \n", ENOEXEC, "", ""},
        {"#!\n", ENOEXEC, "", ""},
        {"#!/" + std::string(300, 'b') + "\n", ENOEXEC, "", ""},
        /* no line end in the kernel's 256 bytes: a name that a blank ends at the last of them is whole */
        {"#!/" + std::string(252, 'b') + " " + std::string(100, 'c'), ENOENT, "/" + std::string(252, 'b'), ""},
        {"#!/" + std::string(253, 'b') + " " + std::string(100, 'c'), ENOEXEC, "", ""},
        {"#!/bin/true " + long_arg + "\n", 0, "/bin/true", long_arg.substr(0, 255 - 12)},
    };
    int n = 0;
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line.substr(0, 40)));
        std::string path = d.file("script" + std::to_string(n++), c.line);
        EXPECT_EQ(real_exec(path), c.refusal) << "the kernel here";
        const kivo::image_chain &chain = kivo::read_image_chain(path);
        EXPECT_EQ(chain.refusal, c.refusal) << strerror(chain.refusal);
        // A refused line still counts as a script; when it is refused with ENOEXEC its interpreter
        // and argument stay empty.
        EXPECT_EQ(chain.file().format, kivo::image_format::script);
        EXPECT_EQ(chain.file().interpreter, c.interpreter);
        EXPECT_EQ(chain.file().argument, c.argument);
    }
}

TEST(ImageReader, FollowsAsManyScriptsAsTheKernel)
{
    scratch d;
    // Two lengths the kernel accepts and two it refuses, on both sides of the limit.
    for (int n = kivo::kernel_script_depth - 1; n <= kivo::kernel_script_depth + 2; n++) {
        SCOPED_TRACE(std::to_string(n) + " scripts");
        // Built from the end backwards, since each script must name the one after it; next finally
        // holds script 1, where execution starts. The count n in the file names keeps the chains
        // of different rounds apart.
        std::string next = "/bin/true";
        for (int i = n; i >= 1; i--)
            next = d.file("chain" + std::to_string(n) + "-" + std::to_string(i), "#!" + next + "\n");
        int expected = n <= kivo::kernel_script_depth ? 0 : ELOOP;
        EXPECT_EQ(real_exec(next), expected) << "the kernel here";
        const kivo::image_chain &chain = kivo::read_image_chain(next);
        EXPECT_EQ(chain.refusal, expected);
        if (!expected) {
            EXPECT_EQ(chain.program().path, "/bin/true");
            // The n scripts and /bin/true itself.
            EXPECT_EQ(chain.links.size(), (size_t)n + 1);
        }
    }
}

/* The chain kept for the next caller is read again once the file has changed. */
TEST(ImageReader, ReadsAFileAgainOnceItChanges)
{
    scratch d;
    std::string path = d.file("kept", "#!/bin/true\n");
    EXPECT_EQ(kivo::read_image_chain(path).file().interpreter, "/bin/true");
    EXPECT_EQ(kivo::read_image_chain(path).file().interpreter, "/bin/true");
    // A second file in between must get its own answer, not the chain kept for the first.
    std::string other = d.file("other", "#!/bin/false\n");
    EXPECT_EQ(kivo::read_image_chain(other).file().interpreter, "/bin/false");
    // Same path, new content; the length changes too, from 12 bytes to 13.
    d.file("kept", "#!/bin/sh -e\n");
    EXPECT_EQ(kivo::read_image_chain(path).file().interpreter, "/bin/sh");
    EXPECT_EQ(kivo::read_image_chain(path).file().argument, "-e");
}

/* The opens and reads of a file, as inotify sees them. */
struct file_watch {
    int fd;
    // Non-blocking, so that seen() stops when the queue is empty instead of waiting for another
    // event.
    explicit file_watch(const std::string &path) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~file_watch() { close(fd); }
    /* what happened since the last look: opens, reads */
    std::pair<int, int> seen()
    {
        // inotify may merge identical events that follow each other unread, so a count of 1 means
        // at least one.
        int opens = 0, reads = 0;
        alignas(struct inotify_event) char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            for (char *p = buf; p < buf + n;) {
                auto *e = reinterpret_cast<struct inotify_event *>(p);
                opens += (e->mask & IN_OPEN) != 0;
                reads += (e->mask & IN_ACCESS) != 0;
                // Events vary in size: the length of the name after each one must be added to
                // reach the next.
                p += sizeof(*e) + e->len;
            }
        return {opens, reads};
    }
};

/* A program that CreateFileW opened to read (the launcher's /unix name) is
 * neither opened nor read again when its headers are read next; a file that
 * has changed since is read again. */
TEST(ImageReader, AFileCreateFileWReadIsNotOpenedAgain)
{
    scratch d;
    std::string path = d.file("prog", bytes_of("/bin/true"));
    // Set up after the file is written, or the writer's own open would be counted.
    file_watch watch(path);
    // Widening byte by byte is enough because the scratch path is plain ASCII.
    std::u16string unix_name = u"\\\\?\\unix" + std::u16string(path.begin(), path.end());
    HANDLE h = CreateFileW(unix_name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    EXPECT_EQ(watch.seen(), std::make_pair(1, 1));
    kivo::image_info info;
    ASSERT_TRUE(kivo::probe_image(path, nullptr, info));
    EXPECT_TRUE(info.executable);
    EXPECT_EQ(watch.seen(), std::make_pair(0, 0)) << "opened or read again";

    d.file("prog", "#!/bin/sh\n");
    // The rewrite above opened the watched file too; its events are dropped here, so the last
    // check sees only what the reader did.
    watch.seen();
    ASSERT_TRUE(kivo::probe_image(path, nullptr, info));
    EXPECT_EQ(kivo::read_image_chain(path).file().interpreter, "/bin/sh");
    EXPECT_GE(watch.seen().first, 1);
}

} // namespace
