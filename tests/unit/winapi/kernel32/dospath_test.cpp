/* DOS names <-> Unix paths, full names, wildcards and the file functions of the layer. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "internal/dospath.h"
#include "internal/dirlist.h"
#include "base/text.h"

namespace {

std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }
std::u16string u16(std::string_view s) { return kivo::utf8_to_utf16(s); }

void shell(const std::string &command)
{
    int ignored = system(command.c_str());
    (void)ignored;
}

/* The Z: form of an absolute ASCII Unix path. */
std::u16string z_form(const std::string &unix)
{
    std::u16string dos = u"Z:";
    for (char ch : unix)
        dos += ch == '/' ? u'\\' : char16_t(ch);
    return dos;
}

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

const test_prefix &prefix()
{
    static test_prefix p;
    return p;
}
/* Before main: the drive table is read once per process, at its first use. */
const test_prefix &prefix_at_start = prefix();

void touch(const std::string &path, int mode = 0644)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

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

TEST(FullPathName, Table)
{
    in_directory here(prefix().c("/work"));
    struct {
        std::u16string name, full;
    } cases[] = {
        {u"a\\b", u"C:\\work\\a\\b"},
        {u"a/b", u"C:\\work\\a\\b"},
        {u".", u"C:\\work"},
        {u"..", u"C:\\"},
        {u"..\\..\\..", u"C:\\"},
        {u"C:\\a\\..\\b", u"C:\\b"},
        {u"c:/a//b/", u"C:\\a\\b\\"},
        {u"C:\\a\\.\\b\\.", u"C:\\a\\b"},
        {u"C:x", u"C:\\work\\x"}, /* drive-relative on the current drive */
        {u"C:", u"C:\\work"},
        {u"D:x", u"D:\\x"}, /* another drive: its root */
        {u"\\x", u"C:\\x"},  /* rooted: the current drive */
        {u"/x//y", u"C:\\x\\y"},
        {u"C:\\", u"C:\\"},
        {u"C:\\a\\b. . ", u"C:\\a\\b"}, /* trailing dots and spaces of the last component go */
        {u"tool.", u"C:\\work\\tool"},
        {u"C:\\a.\\b", u"C:\\a.\\b"}, /* only the last */
        {u"C:\\a\\...", u"C:\\a\\"},
        {u"C:\\a./.", u"C:\\a"}, /* the last component once . and .. are resolved */
        {u"C:\\a.\\b\\..", u"C:\\a"},
        {u"C:\\a. \\", u"C:\\a. \\"}, /* a separator keeps them */
        {u"\\\\?\\C:\\a\\..\\b.", u"\\\\?\\C:\\a\\..\\b."}, /* returned as it is */
        {u"\\\\?\\unix/t/x", u"\\\\?\\unix/t/x"},
        {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
        {u"\\\\server\\share\\..", u"\\\\server\\share"},
    };
    for (auto &t : cases) {
        WCHAR buf[MAX_PATH];
        DWORD n = GetFullPathNameW(t.name.c_str(), MAX_PATH, buf, nullptr);
        EXPECT_EQ(u8(buf), u8(t.full)) << u8(t.name);
        EXPECT_EQ(n, t.full.size()) << u8(t.name);
    }

    SetLastError(0);
    WCHAR buf[8] = u"keep";
    EXPECT_EQ(GetFullPathNameW(u"", 8, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    EXPECT_EQ(GetFullPathNameW(nullptr, 8, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(FullPathName, BufferContract)
{
    in_directory here(prefix().c("/work"));
    const std::u16string full = u"C:\\work\\dir\\file.txt"; /* 20 characters */
    const DWORD len = (DWORD)full.size();
    WCHAR buf[64];
    WCHAR *part = nullptr;

    /* Too small, even by the terminator alone: the size with it, and the buffer untouched. */
    for (DWORD size : {0u, 1u, len - 1, len}) {
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", size, buf, &part), len + 1) << size;
        EXPECT_EQ(buf[0], u'#') << size;
    }
    EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", 0, nullptr, nullptr), len + 1);

    EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", len + 1, buf, &part), len);
    EXPECT_EQ(u8(buf), u8(full));
    EXPECT_EQ(part, buf + 12);
    EXPECT_EQ(GetFullPathNameW(u"dir\\", 64, buf, &part), 12u);
    EXPECT_EQ(part, nullptr); /* a directory name: no file part */

    /* The current directory follows the same rule. */
    const DWORD cwd_len = 7; /* C:\work */
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), cwd_len + 1);
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(GetCurrentDirectoryW(cwd_len, buf), cwd_len + 1);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(GetCurrentDirectoryW(cwd_len + 1, buf), cwd_len);
    EXPECT_EQ(u8(buf), "C:\\work");
}

TEST(Wildcards, Table)
{
    struct {
        const char16_t *pattern, *name;
        bool match;
    } cases[] = {
        {u"tool.*", u"tool", true}, /* a dot before only wildcards also matches the end */
        {u"tool.*", u"tool.exe", true},
        {u"tool.*", u"tool.tar.gz", true},
        {u"tool.*", u"TOOL.EXE", true},
        {u"TOOL.*", u"tool.Exe", true},
        {u"tool.*", u"toolx", false},
        {u"tool.*", u"tools.exe", false},
        {u"tool.*", u"too", false},
        {u"tool.??", u"tool", true},
        {u"tool.?", u"tool.ex", false},
        {u"tool.", u"tool", true},
        {u"a.b.*", u"a.b", true},
        {u"*.*", u"abc", true}, /* every name */
        {u"*.*", u"a.b.c", true},
        {u"*.*", u".", true},
        {u"*.*", u"..", true},
        {u"*.*?", u".", true}, /* the first * takes the name, the dot its end */
        {u"*.*?", u"a.", true},
        {u"*a.*?", u"xa.a", true},
        {u"*.?*", u"ab", true},
        {u"*.x*", u"ab", false},
        {u"*", u"anything at all", true},
        {u"?", u"a", true},
        {u"?", u"ab", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*.exe", u"tool.exe", true},
        {u"*.exe", u"tool.EXE", true},
        {u"*.exe", u"tool.exe.bak", false},
        {u"t*l", u"tl", true},
        {u"t*l", u"tool", true},
        {u"t*l", u"tools", false},
        {u"*a*b", u"xaybab", true},
        {u"*a*b", u"xaybx", false},
        {u"**x", u"abx", true},
        {u"tool", u"TOOL", true},
        {u"tool", u"tool.exe", false},
        {u"\u00c9t\u00c9*", u"\u00e9t\u00e9.txt", true},
        {u"a\uF02Ab", u"a\uF02Ab", true}, /* a mapped '*' is a plain character */
        {u"a\uF02Ab", u"axb", false},
    };
    for (auto &t : cases)
        EXPECT_EQ(kivo::wildcard_match(t.pattern, t.name), t.match) << u8(t.pattern) << " vs " << u8(t.name);
}

std::set<std::string> find_all(const std::u16string &pattern, DWORD *error)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return names;
    }
    do
        names.insert(u8(data.cFileName));
    while (FindNextFileW(h, &data));
    *error = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(FindFile, PatternsAndErrors)
{
    scratch dir("find");
    for (const char *n : {"tool", "tool.exe", "Tool.tar.gz", "other.txt", "a*b"})
        touch(dir.unix + "/" + n);
    mkdir((dir.unix + "/Sub").c_str(), 0755);

    using names = std::set<std::string>;
    struct {
        std::u16string pattern;
        names want;
        DWORD error;
    } cases[] = {
        {u"\\TOOL.*", {"tool", "tool.exe", "Tool.tar.gz"}, ERROR_NO_MORE_FILES},
        {u"\\*.*", {".", "..", "tool", "tool.exe", "Tool.tar.gz", "other.txt", "a\uF02Ab", "Sub"}, ERROR_NO_MORE_FILES},
        {u"\\sub", {"Sub"}, ERROR_NO_MORE_FILES},
        {u"/*.TXT", {"other.txt"}, ERROR_NO_MORE_FILES},
        {u"\\nothing*", {}, ERROR_FILE_NOT_FOUND},
        {u"\\missing\\*", {}, ERROR_PATH_NOT_FOUND},
        {u"\\tool\\*", {}, ERROR_PATH_NOT_FOUND}, /* a file on the way */
        {u"\\", {}, ERROR_FILE_NOT_FOUND},
        {u"\\a\"*", {}, ERROR_INVALID_NAME}, /* no name holds a quote */
    };
    for (auto &t : cases) {
        DWORD error = 0;
        EXPECT_EQ(find_all(dir.dos + t.pattern, &error), t.want) << u8(t.pattern);
        EXPECT_EQ(error, t.error) << u8(t.pattern);
    }

    DWORD error = 0;
    EXPECT_EQ(find_all(u"\\\\?\\unix" + u16(dir.unix) + u"/tool.e*", &error), names{"tool.exe"});
    {
        in_directory here(dir.unix);
        EXPECT_EQ(find_all(u"other.*", &error), names{"other.txt"});
        EXPECT_EQ(find_all(u"C:tool.exe", &error), names{"tool.exe"});
    }

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir.dos + u"\\sub").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(h));

    SetLastError(0);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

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

    SetLastError(0);
    WCHAR buf[8];
    EXPECT_EQ(GetFinalPathNameByHandleW(INVALID_HANDLE_VALUE, buf, 8, 0), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE h = open_unix(dir.unix + "/target.exe");
    EXPECT_EQ(GetFinalPathNameByHandleW(h, buf, 8, 0x100), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    CloseHandle(h);
}

} // namespace
