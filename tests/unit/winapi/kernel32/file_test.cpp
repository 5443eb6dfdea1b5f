/* The file functions: attributes, opening and creating, and final names from
 * the descriptor's link. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "internal/dospath.h"
#include "scratch_files.h"
#include "test_drives.h"
#include "wide_strings.h"

/* The layer's realpath calls, counted (nothing else changes). */
namespace {
int realpaths;
} // namespace

extern "C" char *realpath(const char *path, char *resolved)
{
    static auto real = reinterpret_cast<char *(*)(const char *, char *)>(dlsym(RTLD_NEXT, "realpath"));
    realpaths++;
    return real(path, resolved);
}

namespace {

TEST(FileAttributes, Table)
{
    scratch dir("attrs");
    touch(dir.unix + "/file");
    touch(dir.unix + "/ro", 0444);
    touch(dir.unix + "/.hidden");
    mkdir((dir.unix + "/Dir").c_str(), 0755);
    ASSERT_EQ(symlink("file", (dir.unix + "/link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (dir.unix + "/dangling").c_str()), 0);
    struct {
        std::u16string name;
        DWORD attrs, error;
    } cases[] = {
        {u"\\file", FILE_ATTRIBUTE_NORMAL, 0},
        {u"\\FILE", FILE_ATTRIBUTE_NORMAL, 0},
        {u"\\file.", FILE_ATTRIBUTE_NORMAL, 0}, /* trailing dots go, as in every full name */
        {u"\\ro", FILE_ATTRIBUTE_READONLY, 0},
        {u"\\.hidden", FILE_ATTRIBUTE_HIDDEN, 0},
        {u"\\dir", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\dir\\", FILE_ATTRIBUTE_DIRECTORY, 0},
        {u"\\link", FILE_ATTRIBUTE_NORMAL, 0},
        {u"\\missing", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"\\dangling", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"\\missing\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\file\\x", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\tool.*", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
        {u"\\q\"", INVALID_FILE_ATTRIBUTES, ERROR_INVALID_NAME},
    };
    for (auto &t : cases) {
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW((dir.dos + t.name).c_str()), t.attrs) << u8(t.name);
        if (t.error) {
            EXPECT_EQ(GetLastError(), t.error) << u8(t.name);
        }
    }
    /* Behind \\?\unix too: only CreateFileW takes a Unix name with a quote. */
    touch(dir.unix + "/q\"");
    SetLastError(0);
    EXPECT_EQ(GetFileAttributesW((u"\\\\?\\unix" + u16(dir.unix) + u"/q\"").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

HANDLE open_unix(const std::string &path, DWORD flags = FILE_FLAG_BACKUP_SEMANTICS)
{
    std::u16string name = u"\\\\?\\unix" + u16(path);
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

TEST(CreateFile, OpensAndFails)
{
    scratch dir("open");
    touch(dir.unix + "/file");
    mkdir((dir.unix + "/dir").c_str(), 0755);
    ASSERT_EQ(mkfifo((dir.unix + "/fifo").c_str(), 0644), 0);

    for (const char *n : {"/file", "/dir", "/fifo"}) { /* a FIFO without a writer must not block */
        HANDLE h = open_unix(dir.unix + n);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << n;
        EXPECT_TRUE(CloseHandle(h)) << n;
    }
    HANDLE h = CreateFileW((dir.dos + u"\\FILE").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);

    struct {
        std::string path;
        DWORD flags, error;
    } failures[] = {
        {"/missing", FILE_FLAG_BACKUP_SEMANTICS, ERROR_FILE_NOT_FOUND},
        {"/missing/x", FILE_FLAG_BACKUP_SEMANTICS, ERROR_PATH_NOT_FOUND},
        {"/file/x", FILE_FLAG_BACKUP_SEMANTICS, ERROR_PATH_NOT_FOUND},
        {"/dir", 0, ERROR_ACCESS_DENIED}, /* a directory needs backup semantics */
    };
    for (auto &t : failures) {
        SetLastError(0);
        EXPECT_EQ(open_unix(dir.unix + t.path, t.flags), INVALID_HANDLE_VALUE) << t.path;
        EXPECT_EQ(GetLastError(), t.error) << t.path;
    }
    if (geteuid() != 0) {
        touch(dir.unix + "/secret", 0);
        SetLastError(0);
        EXPECT_EQ(open_unix(dir.unix + "/secret"), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    }

    /* Creation, and the last error that tells whether the file was there. */
    std::u16string fresh = dir.dos + u"\\fresh";
    h = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS);
    CloseHandle(h);
    h = CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    EXPECT_EQ(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_EXISTS);
}

TEST(FinalPathName, DosNameOfTheFileAsNamedAndBufferContract)
{
    scratch dir("final");
    touch(dir.unix + "/target.exe");
    touch(dir.unix + "/q\"");
    std::string deep = dir.unix + "/" + std::string(100, 'd');
    mkdir(deep.c_str(), 0755);
    touch(deep + "/far.exe");
    ASSERT_EQ(symlink("target.exe", (dir.unix + "/l").c_str()), 0);
    ASSERT_EQ(symlink((deep + "/far.exe").c_str(), (dir.unix + "/f").c_str()), 0);
    ASSERT_EQ(symlink(deep.c_str(), (dir.unix + "/dl").c_str()), 0);

    const std::u16string dddd(100, u'd');
    struct {
        std::string open;
        std::u16string final;
    } cases[] = {
        {"/target.exe", u"\\\\?\\C:\\final\\target.exe"},
        /* a link keeps its own name: programs act on the name they are called by */
        {"/l", u"\\\\?\\C:\\final\\l"},
        {"/f", u"\\\\?\\C:\\final\\f"},
        {"/dl/far.exe", u"\\\\?\\C:\\final\\" + dddd + u"\\far.exe"}, /* its directory resolved */
        {"/dl/..", u"\\\\?\\C:\\final"},
        {"/q\"", u"\\\\?\\C:\\final\\q\uF022"}, /* taken behind \\?\unix, and never handed out */
        {"", u"\\\\?\\C:\\final"},
        {"/", u"\\\\?\\C:\\final"},
    };
    for (auto &t : cases) {
        HANDLE h = open_unix(dir.unix + t.open);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << t.open;
        const DWORD len = (DWORD)t.final.size();
        std::vector<WCHAR> buf(len + 8, u'#');
        for (DWORD size : {0u, len}) { /* too small: the size needed, terminator included */
            EXPECT_EQ(GetFinalPathNameByHandleW(h, buf.data(), size, 0), len + 1) << t.open;
            EXPECT_EQ(buf[0], u'#');
        }
        EXPECT_EQ(GetFinalPathNameByHandleW(h, buf.data(), len + 1, 0), len) << t.open;
        EXPECT_EQ(u8(buf.data()), u8(t.final));
        EXPECT_EQ(GetFinalPathNameByHandleW(h, buf.data(), len + 1, VOLUME_NAME_NONE), len - 6);
        EXPECT_EQ(u8(buf.data()), u8(t.final.substr(6)));
        CloseHandle(h);
    }

    /* a relative Unix name: the file in the current directory, a link by its own name */
    {
        in_directory here(dir.unix);
        for (auto &t : {std::pair<std::string, std::u16string>{"q\"", u"\\\\?\\C:\\final\\q\uF022"},
                        {"l", u"\\\\?\\C:\\final\\l"},
                        {"dl/far.exe", u"\\\\?\\C:\\final\\" + dddd + u"\\far.exe"}}) {
            HANDLE h = open_unix(t.first);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << t.first;
            std::vector<WCHAR> buf(t.second.size() + 1);
            EXPECT_EQ(GetFinalPathNameByHandleW(h, buf.data(), (DWORD)buf.size(), 0), t.second.size()) << t.first;
            EXPECT_EQ(u8(buf.data()), u8(t.second));
            CloseHandle(h);
        }
    }

    SetLastError(0);
    WCHAR buf[8];
    EXPECT_EQ(GetFinalPathNameByHandleW(INVALID_HANDLE_VALUE, buf, 8, 0), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE h = open_unix(dir.unix + "/target.exe");
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buf, 8, 0x100), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

/* Asked again for the room it needs, the final name is not resolved again,
 * only seen to lead to the file still; a file renamed since has its new name. */
TEST(FinalPathName, AskedAgainItIsNotResolvedAgain)
{
    scratch dir("again");
    mkdir((dir.unix + "/real").c_str(), 0755);
    touch(dir.unix + "/real/prog");
    ASSERT_EQ(symlink("real", (dir.unix + "/linked").c_str()), 0);
    HANDLE h = open_unix(dir.unix + "/linked/prog");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    WCHAR small[4], buf[1024];
    kivo::unix_to_dos("/"); /* the drive table is read (its links resolved) before the count */
    realpaths = 0;
    DWORD needed = GetFinalPathNameByHandleW(h, small, 4, 0);
    ASSERT_GT(needed, 4u);
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buf, needed, 0), needed - 1);
    EXPECT_EQ(u8(buf), u8(u"\\\\?\\C:\\again\\real\\prog"));
    EXPECT_EQ(realpaths, 1);
    /* renamed: not the name kept (Linux gives the new one from the descriptor; plain POSIX none) */
    ASSERT_EQ(rename((dir.unix + "/real/prog").c_str(), (dir.unix + "/real/moved").c_str()), 0);
    if (GetFinalPathNameByHandleW(h, buf, 1024, 0)) {
        EXPECT_EQ(u8(buf), u8(u"\\\\?\\C:\\again\\real\\moved"));
    }
    CloseHandle(h);
}

std::u16string final_name(HANDLE h)
{
    WCHAR buf[1024];
    DWORD n = GetFinalPathNameByHandleW(h, buf, 1024, 0);
    return n && n < 1024 ? std::u16string(buf, n) : std::u16string();
}

TEST(FinalPathName, DeletedOrReplacedFilesAndNamesThatLookDeleted)
{
    scratch_dir dir;
    char *real = realpath(dir.path.c_str(), nullptr);
    std::string root = real;
    free(real);

    /* A name that only looks like the kernel's mark of a deleted file. */
    touch(root + "/x (deleted)");
    HANDLE h = open_unix(root + "/x (deleted)");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(u8(final_name(h)), u8(u"\\\\?\\" + kivo::unix_to_dos(root + "/x (deleted)")));
    CloseHandle(h);

    /* Nor has one replaced since it was opened: the name leads to another file. */
    touch(root + "/q\"");
    touch(root + "/new");
    h = open_unix(root + "/q\"");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(rename((root + "/new").c_str(), (root + "/q\"").c_str()), 0);
    SetLastError(0);
    WCHAR name[64];
    EXPECT_EQ(GetFinalPathNameByHandleW(h, name, 64, 0), 0u);
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(h);

    /* A file deleted while open has no name. */
    touch(root + "/gone");
    h = open_unix(root + "/gone");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(unlink((root + "/gone").c_str()), 0);
    SetLastError(0);
    WCHAR buf[64];
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buf, 64, 0), 0u);
    EXPECT_NE(GetLastError(), 0u);
    CloseHandle(h);
}

} // namespace
