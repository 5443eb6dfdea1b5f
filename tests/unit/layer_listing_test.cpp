/* Directory listings against readdir, names of every length and kind; the
 * case folding they rely on; final names from the descriptor's link; the
 * environment's names without case. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "internal/dospath.h"
#include "internal/dirlist.h"
#include "base/text.h"

namespace {

std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }

struct scratch_dir {
    std::string path;
    explicit scratch_dir(const char *base = "/tmp")
    {
        std::string tmpl = std::string(base) + "/kivo-listing-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            abort();
        path = tmpl;
    }
    ~scratch_dir()
    {
        std::string command = "rm -rf '" + path + "'";
        int ignored = system(command.c_str());
        (void)ignored;
    }
};

void touch(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

std::vector<std::string> readdir_names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return names;
    while (struct dirent *e = readdir(d))
        names.push_back(e->d_name);
    closedir(d);
    return names;
}

/* Every name the scan has to measure: each length a name may have, names
 * above ASCII, bytes that are no UTF-8, the characters a DOS name cannot
 * hold, and the long s and the Kelvin sign that fold to ASCII letters. */
void fill(const std::string &dir)
{
    for (size_t n = 1; n <= 255; n++) {
        touch(dir + "/" + std::string(n, n % 2 ? 'a' : 'B'));
        if (n + 2 <= 255)
            touch(dir + "/" + std::string(n, 'c') + "\xc3\xa9"); /* c...é */
    }
    for (const char *n : {"s", "S.txt", "\xc5\xbf", "\xc5\xbfx.txt", "\xc5\xbf*", "k", "\xe2\x84\xaa", "\xe2\x84\xaax.txt", "pic\xe2\x84\xaa", "\xe2\x84\xaa\xc5\xbf.exe", "a*b", "q\"x", "back\\slash", "c:d",
                          "\xc3\x89t\xc3\x89", "\xff\xfe", "abc\x80", "tool", "TOOL.EXE", "tool.tar.gz"})
        touch(dir + "/" + n);
}

TEST(DirectoryListing, AgreesWithReaddirForEveryKindOfName)
{
    scratch_dir dir;
    fill(dir.path);
    std::vector<std::string> names = readdir_names(dir.path);
    auto listing = kivo::directory_listing(dir.path);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), names.size());

    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(listing->name(i), names[i]) << i;
        /* Found by its own DOS name in any case, and first of all that fold alike. */
        std::u16string key = kivo::fold_name(kivo::dos_component(names[i]));
        long found = listing->find(key);
        ASSERT_GE(found, 0) << names[i];
        EXPECT_LE(found, (long)i) << names[i];
        EXPECT_EQ(kivo::fold_name(kivo::dos_component(listing->name(found))), key) << names[i];
        for (size_t k = 0; k < (size_t)found; k++)
            EXPECT_NE(kivo::fold_name(kivo::dos_component(names[k])), key) << names[i];
    }
    EXPECT_LT(listing->find(kivo::fold_name(u"not there")), 0);
    EXPECT_LT(listing->find(u""), 0);
}

TEST(DirectoryListing, WildcardsAgreeWithMatchingEachName)
{
    scratch_dir dir;
    fill(dir.path);
    std::vector<std::string> names = readdir_names(dir.path);
    auto listing = kivo::directory_listing(dir.path);
    ASSERT_TRUE(listing);

    const char16_t escaped_ff[] = {u'*', 0xDCFF, u'*', 0}, escaped_fffe[] = {0xDCFF, 0xDCFE, 0};
    const char16_t *patterns[] = {u"*",       u"*.*",        u"tool.*",  u"TOOL.*", u"t?ol",   u"s*",
                                  u"S*",      u"\u017f*",    u"*.txt",   u"a*b",    u"a\uF02Ab", u"\uF02A*",
                                  u"*\uF022*", u"\u00e9*",   u"c*\u00e9", u"\u00c9t\u00c9", u"bbbb*", u"?",
                                  u"aaa",     u"x",          escaped_ff, escaped_fffe, u".*",     u"tool.",
                                  u"tool.tar.*", u"s.*",     u"\u017fx.*", u"tool.?",   u"a.*b"};
    for (const char16_t *p : patterns) {
        std::u16string folded = kivo::fold_name(p);
        std::vector<long> got, want;
        for (long i = listing->next_match(0, folded); i >= 0; i = listing->next_match((size_t)i + 1, folded))
            got.push_back(i);
        for (size_t i = 0; i < names.size(); i++)
            if (kivo::wildcard_match(p, kivo::dos_component(names[i])))
                want.push_back((long)i);
        EXPECT_EQ(got, want) << u8(p);
    }
}

TEST(DirectoryListing, LargeDirectoryReadInMoreThanOneBuffer)
{
    /* tmpfs counts 20 bytes a name in a directory's size, less than these
     * names' records take: the first buffer, sized from it, is too small. */
    struct stat shm;
    scratch_dir dir(stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                                                                                                           : "/tmp");
    for (int i = 0; i < 3000; i++) {
        std::string n = "file-with-a-fairly-long-name-" + std::to_string(i);
        touch(dir.path + "/" + n);
    }
    std::vector<std::string> names = readdir_names(dir.path);
    auto listing = kivo::directory_listing(dir.path);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->size(), names.size());
    for (size_t i = 0; i < names.size(); i++)
        ASSERT_EQ(listing->name(i), names[i]) << i;
    EXPECT_GE(listing->find(kivo::fold_name(u"FILE-WITH-A-FAIRLY-LONG-NAME-2999")), 0);
}

/* What the listing's shortcut for ASCII keys relies on. */
TEST(FoldCase, OnlyTheLongSAndTheKelvinSignFoldIntoAscii)
{
    for (unsigned c = 0x80; c <= 0xFFFF; c++) {
        char16_t f = kivo::fold_case((char16_t)c);
        if (f < 0x80) {
            EXPECT_TRUE(kivo::folded_from_above_ascii(f)) << std::hex << c;
        }
    }
    EXPECT_EQ(kivo::fold_case(0x17F), u's');
    EXPECT_EQ(kivo::fold_case(0x212A), u'k');
}

HANDLE open_unix(const std::string &path)
{
    std::u16string name = u"\\\\?\\unix" + kivo::utf8_to_utf16(path);
    return CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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

TEST(EnvironmentVariable, NamesWithoutCaseOfAnyLength)
{
    setenv("KIVO_LISTING_\xc5\xbf", "long s", 1); /* KIVO_LISTING_ſ */
    setenv("Kivo_Listing_Mixed", "mixed", 1);
    WCHAR buf[32];
    EXPECT_EQ(GetEnvironmentVariableW(u"kivo_listing_S", buf, 32), 6u); /* ſ folds to s */
    EXPECT_EQ(u8(buf), "long s");
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_LISTING_MIXED", buf, 32), 5u);
    EXPECT_EQ(u8(buf), "mixed");
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_LISTING_MIXE", buf, 32), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    unsetenv("KIVO_LISTING_\xc5\xbf");
    unsetenv("Kivo_Listing_Mixed");
}

} // namespace
