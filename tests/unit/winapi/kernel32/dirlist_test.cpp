/* Directory listings against readdir, names of every length and kind, and
 * one scan until the directory changes. */
#include <gtest/gtest.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "internal/dirlist.h"
#include "internal/dospath.h"
#include "scratch_files.h"
#include "test_drives.h"
#include "wide_strings.h"

namespace {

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

TEST(DirectoryListing, OneScanUntilTheDirectoryChanges)
{
    scratch dir("cache");
    touch(dir.unix + "/one");
    auto first = kivo::directory_listing(dir.unix);
    ASSERT_TRUE(first);
    EXPECT_EQ(kivo::directory_listing(dir.unix), first); /* reused, not read again */
    EXPECT_LT(first->find(u"two"), 0);

    touch(dir.unix + "/Two");
    /* A distinct modification time, whatever the clock's granularity. */
    struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.unix.c_str(), times, 0), 0);
    auto second = kivo::directory_listing(dir.unix);
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    long i = second->find(u"two");
    ASSERT_GE(i, 0);
    EXPECT_EQ(second->name(i), "Two");

    errno = 0;
    EXPECT_FALSE(kivo::directory_listing(dir.unix + "/one"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(kivo::directory_listing(dir.unix + "/none"));
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
