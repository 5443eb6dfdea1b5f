/* DOS names <-> Unix paths: drives, escapes, relative names, names found
 * without case, and PATH in DOS form. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include <windows.h>

#include "internal/dirlist.h"
#include "internal/dospath.h"
#include "scratch_files.h"
#include "test_drives.h"
#include "wide_strings.h"

/* The layer's lstat calls, counted for the names that end as watched_name does (nothing else changes). */
namespace {
std::string watched_name;
int watched_lstats;
} // namespace

extern "C" int lstat(const char *path, struct stat *st)
{
    static auto real = reinterpret_cast<int (*)(const char *, struct stat *)>(dlsym(RTLD_NEXT, "lstat"));
    size_t n = strlen(path);
    if (!watched_name.empty() && n >= watched_name.size() && !strcmp(path + n - watched_name.size(), watched_name.c_str()))
        watched_lstats++;
    return real(path, st);
}

namespace {

TEST(DosPath, UnixToDos)
{
    const std::string c = prefix().c();
    struct {
        std::string unix;
        std::u16string dos;
    } cases[] = {
        {"/", u"Z:\\"},
        {"/usr/bin", u"Z:\\usr\\bin"},
        {"/usr//bin/", u"Z:\\usr\\bin"},
        {"/usr/./bin", u"Z:\\usr\\bin"},
        {c, u"C:\\"},
        {c + "/x/y", u"C:\\x\\y"},
        {c + "/sub", u"D:\\"},      /* the longest target wins */
        {c + "/sub/a", u"D:\\a"},
        {c + "x/a", z_form(c + "x/a")}, /* a target is a prefix only up to a component boundary */
        {"/t/a\"b*c:d<e>f?g|h\\i", u"Z:\\t\\a\uF022b\uF02Ac\uF03Ad\uF03Ce\uF03Ef\uF03Fg\uF07Ch\uF05Ci"},
        {"/t/\xff\xfe", u"Z:\\t\\\xDCFF\xDCFE"},
        /* a real character of the escapes' block travels as the escapes of its bytes */
        {"/t/\xef\x80\xa2", u"Z:\\t\\\xDCEF\xDC80\xDCA2"},
        {"/t/\xef\x83\xbfx", u"Z:\\t\\\xDCEF\xDC83\xDCBFx"},
        {"/t/\xc3\xa9t\xc3\xa9", u"Z:\\t\\\u00e9t\u00e9"},
    };
    for (auto &t : cases)
        EXPECT_EQ(u8(kivo::unix_to_dos(t.unix)), u8(t.dos)) << t.unix;
}

TEST(DosPath, DosToUnix)
{
    const std::string c = prefix().c();
    struct {
        std::u16string dos;
        std::string unix;
    } cases[] = {
        {u"Z:\\usr\\bin", "/usr/bin"},
        {u"z:/usr/bin/", "/usr/bin"},
        {u"Z:\\", "/"},
        {u"C:\\", c},
        {u"c:\\x\\y", c + "/x/y"},
        {u"\\\\?\\C:\\x", c + "/x"},
        {u"D:\\a", c + "/sub/a"},
        {u"C:\\..\\..\\x", c + "/x"}, /* never above the drive's root */
        {u"C:\\a\\.\\b\\..\\c", c + "/a/c"},
        {u"\\\\?\\unix/etc/x", "/etc/x"},
        {u"\\\\?\\unix/t/a\\b", "/t/a\\b"}, /* a Unix name as it is */
        {u"Z:\\t\\a\uF022b\uF02A\uF05C", "/t/a\"b*\\"},
        {u"Z:\\t\\\xDCFF", "/t/\xff"},
        {u"Z:\\t\\\xDCEF\xDC81\xDC81", "/t/\xef\x81\x81"}, /* U+F041 as its bytes */
        {u"Z:\\t\\\uE041", "/t/\xee\x81\x81"},                 /* outside the block: as it is */
    };
    for (auto &t : cases) {
        std::string unix;
        ASSERT_TRUE(kivo::dos_to_unix(t.dos, unix)) << u8(t.dos);
        EXPECT_EQ(unix, t.unix) << u8(t.dos);
    }

    struct {
        std::u16string dos;
        DWORD error;
    } failures[] = {
        {u"Q:\\x", ERROR_PATH_NOT_FOUND},         /* no such drive */
        {u"E:\\x", ERROR_PATH_NOT_FOUND},         /* its link dangles */
        {u"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
        {u"\\\\?\\UNC\\server\\x", ERROR_PATH_NOT_FOUND},
        {u"C:\\a*b", ERROR_INVALID_NAME},
        {u"C:\\a?\\b", ERROR_INVALID_NAME},
        {u"C:\\a\"b", ERROR_INVALID_NAME},
        {u"C:\\a|b", ERROR_INVALID_NAME},
        {u"C:\\a:b", ERROR_INVALID_NAME},
        {u"", ERROR_INVALID_NAME},
        /* no Unix name has these as its DOS form */
        {u"C:\\a\xDB00", ERROR_INVALID_NAME},          /* a lone surrogate */
        {u"C:\\\xDC41x", ERROR_INVALID_NAME},          /* one that is no escape */
        {u"C:\\\xDCC3\xDCA9\\x", ERROR_INVALID_NAME}, /* the escapes of the bytes of U+00E9 */
        {u"C:\\a\uF041", ERROR_INVALID_NAME},          /* a unit of the escapes' block that is none */
        {u"C:\\a\uF02F", ERROR_INVALID_NAME},          /* '/' is no character it escapes */
        {u"\\\\?\\unix/t/a\"b", ERROR_INVALID_NAME},   /* no name that is taken holds a quote */
    };
    for (auto &t : failures) {
        std::string unix = "untouched";
        SetLastError(0);
        EXPECT_FALSE(kivo::dos_to_unix(t.dos, unix)) << u8(t.dos);
        EXPECT_EQ(GetLastError(), t.error) << u8(t.dos);
    }
}

TEST(DosPath, RelativeNamesUseTheCurrentDirectory)
{
    scratch dir("rel");
    in_directory here(dir.unix);
    std::string unix;
    ASSERT_TRUE(kivo::dos_to_unix(u"a\\b", unix));
    EXPECT_EQ(unix, dir.unix + "/a/b");
    EXPECT_EQ(u8(kivo::current_dos_directory()), "C:\\rel");
    EXPECT_EQ(u8(kivo::unix_to_dos("x/y")), "C:\\rel\\x\\y");
}

/* \\?\unix and a relative Unix name: that name in the current directory, its
 * bytes as they are, whatever its first character. */
TEST(DosPath, RelativeUnixNamesBehindThePrefix)
{
    scratch dir("relunix");
    in_directory here(dir.unix);
    struct {
        std::u16string dos;
        std::string rest;
    } cases[] = {
        {u"\\\\?\\unixa.txt", "/a.txt"},
        {u"\\\\?\\unix./sub/b", "/./sub/b"},
        {u"\\\\?\\unixback\\slash", "/back\\slash"},
        {u"\\\\?\\unix\\lead", "/\\lead"},
        {u"\\\\?\\UNIXcolon:a*b?", "/colon:a*b?"},
    };
    for (auto &t : cases) {
        std::string unix;
        EXPECT_TRUE(kivo::is_unix_prefixed(t.dos)) << u8(t.dos);
        ASSERT_TRUE(kivo::unix_prefixed_path(t.dos, unix)) << u8(t.dos);
        EXPECT_EQ(unix, dir.unix + t.rest) << u8(t.dos);
        ASSERT_TRUE(kivo::dos_to_unix(t.dos, unix)) << u8(t.dos);
        EXPECT_EQ(unix, dir.unix + t.rest) << u8(t.dos);
    }
    /* the prefix alone names nothing */
    EXPECT_FALSE(kivo::is_unix_prefixed(u"\\\\?\\unix"));
    std::string unix;
    EXPECT_FALSE(kivo::dos_to_unix(u"\\\\?\\unix\"q\"", unix));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
}

TEST(DosPath, PrivateUseMappingRoundTrip)
{
    /* Every character a DOS name cannot hold, bytes that are not UTF-8, and real
     * characters of the block of the escapes, which must stay apart from them. */
    const char *names[] = {"a\"b", "*", "c:d", "<>", "what?", "a|b", "back\\slash", "\xff", "x\x80y", "\xe2\x82",
                           "plain name.txt", "a\xef\x80\xa2" "b", "\xef\x80\xaa", "back\xef\x81\x9cslash",
                           "\xef\x80\x80", "\xef\x83\xbf", "\xef\x80"};
    std::set<std::u16string> seen;
    for (const char *n : names) {
        std::string unix = "/t/" + std::string(n);
        std::u16string dos = kivo::unix_to_dos(unix);
        for (char16_t ch : dos.substr(3))
            EXPECT_TRUE(ch > 0x7f || !strchr("\"*:<>?|", (int)ch)) << n;
        EXPECT_TRUE(seen.insert(dos).second) << n << ": the DOS name of another";
        std::string back;
        ASSERT_TRUE(kivo::dos_to_unix(dos, back)) << n;
        EXPECT_EQ(back, unix);
    }
}

TEST(DosPath, CaseInsensitiveLookup)
{
    scratch dir("ci");
    mkdir((dir.unix + "/Program Files").c_str(), 0755);
    touch(dir.unix + "/Program Files/Tool.EXE");
    touch(dir.unix + "/exact.txt");
    touch(dir.unix + "/EXACT.TXT");
    touch(dir.unix + "/q\"x");
    touch(dir.unix + "/q\xef\x80\xa2x"); /* a real U+F022 beside it */
    struct {
        std::u16string dos;
        std::string unix_rest;
    } cases[] = {
        {u"\\PROGRAM FILES\\tool.exe", "/Program Files/Tool.EXE"},
        {u"\\program files\\TOOL.exe", "/Program Files/Tool.EXE"},
        {u"\\program files\\nothere\\x.EXE", "/Program Files/nothere/x.EXE"}, /* the rest as written */
        {u"\\exact.txt", "/exact.txt"},                                     /* an exact name wins */
        {u"\\EXACT.TXT", "/EXACT.TXT"},
        {u"\\Q\uF022X", "/q\"x"},
        {u"\\Q\xDCEF\xDC80\xDCA2X", "/q\xef\x80\xa2x"},
        {u"\\missing", "/missing"},
    };
    for (auto &t : cases) {
        std::string unix;
        ASSERT_TRUE(kivo::dos_to_unix(dir.dos + t.dos, unix)) << u8(t.dos);
        EXPECT_EQ(unix, dir.unix + t.unix_rest) << u8(t.dos);
    }
}

/* A name that the kept listing of its directory has in no case is missing without a look at the name
 * itself (the search's extension probes after its wildcard probe); one it has is looked at; one made
 * since (the directory has changed) is found. */
TEST(DosPath, AKeptListingAnswersForTheNamesItHasNot)
{
    scratch dir("kept-listing");
    touch(dir.unix + "/tool.exe");
    ASSERT_TRUE(kivo::directory_listing(dir.unix));
    for (const char *name : {"tool.bat", "TOOL.COM", "tool.cmd"}) {
        watched_name = std::string("/") + name;
        watched_lstats = 0;
        SetLastError(0);
        EXPECT_EQ(GetFileAttributesW((dir.dos + u"\\" + u16(name)).c_str()), INVALID_FILE_ATTRIBUTES) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND) << name;
        EXPECT_EQ(watched_lstats, 0) << name << " was looked at";
    }
    watched_name = "/tool.exe";
    watched_lstats = 0;
    EXPECT_EQ(GetFileAttributesW((dir.dos + u"\\TOOL.exe").c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(watched_lstats, 0); /* another case: the listing names it */
    EXPECT_EQ(GetFileAttributesW((dir.dos + u"\\tool.exe").c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(watched_lstats, 1);
    touch(dir.unix + "/tool.bat");
    EXPECT_EQ(GetFileAttributesW((dir.dos + u"\\tool.bat").c_str()), (DWORD)FILE_ATTRIBUTE_NORMAL);
    watched_name.clear();
}

TEST(DosPathList, Table)
{
    /* Paths here lie under no drive but Z: (the tests' private prefix has none on /usr or /t). */
    struct {
        const char *unix;
        std::u16string dos;
    } cases[] = {
        {"/usr/bin:/bin", u"Z:\\usr\\bin;Z:\\bin"},
        {"/usr/bin", u"Z:\\usr\\bin"},
        {"", u""},                                 /* an empty list stays empty */
        {"/a::/b", u"Z:\\a;.;Z:\\b"},              /* an empty entry is the current directory */
        {":/a", u".;Z:\\a"},
        {"/a:", u"Z:\\a;."},
        {"bin:../x/y", u"bin;..\\x\\y"},           /* relative entries stay relative */
        {"/t/my;tools:/b", u"\"Z:\\t\\my;tools\";Z:\\b"}, /* quoted, so ';' stays inside */
        {"/t/a\"b", u"Z:\\t\\a\uF022b"},           /* a quote cannot get into the list */
        {"/usr/bin/", u"Z:\\usr\\bin"},
    };
    for (auto &t : cases)
        EXPECT_EQ(u8(kivo::dos_path_list(t.unix)), u8(t.dos)) << t.unix;
}

} // namespace
