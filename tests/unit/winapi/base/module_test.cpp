/* The layer's core: last error and errno mapping, the handle table, CompareStringW,
 * modules and exports, the string table through LoadStringW, the heap, ids and
 * ticks, the string probe, the image headers, standard handles and writes, the
 * WCHAR string functions and the runtime's start-up. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "base/error.h"
#include "internal/file.h"
#include "internal/handles.h"
#include "base/module.h"
#include "internal/startup.h"
#include "base/text.h"

#include "cmdline.h"
#include "help_text.h"
#include "kivo/overread.h"
#include "row_names.h"

extern "C" {
int _configure_wide_argv(int mode);
int _initialize_wide_environment(void);
WCHAR **_get_initial_wide_environment(void);
void _set_app_type(int type);
}

#define NORM_IGNORESYMBOLS 0x00000004

extern char **environ;

namespace {

std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }

/* ---- last error ---- */

TEST(LastError, IsPerThread)
{
    SetLastError(5);
    DWORD in_thread = 1, after = 1;
    std::thread t([&] {
        in_thread = GetLastError();
        SetLastError(7);
        after = GetLastError();
    });
    t.join();
    EXPECT_EQ(in_thread, 0u);
    EXPECT_EQ(after, 7u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoMapping)
{
    const std::pair<int, DWORD> cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_DIRECTORY},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EBADF, ERROR_INVALID_HANDLE},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {E2BIG, ERROR_INVALID_PARAMETER},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOEXEC, ERROR_BAD_EXE_FORMAT},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EIO, ERROR_READ_FAULT},
        {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    };
    for (auto [err, code] : cases)
        EXPECT_EQ(kivo::win_error_from_errno(err), code) << strerror(err);

    errno = EACCES;
    SetLastError(0);
    EXPECT_EQ(kivo::set_error_from_errno(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

/* ---- handles ---- */

std::atomic<int> destroyed;

struct test_object : kivo::object {
    test_object() : object(kivo::object_kind::job) {}
    ~test_object() override { destroyed++; }
};

TEST(Handles, AllocateGetClose)
{
    destroyed = 0;
    auto *obj = new test_object;
    HANDLE h = kivo::handle_alloc(obj);
    ASSERT_NE(h, (HANDLE)NULL);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(h), 0x10000u);
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::job), obj);
    EXPECT_EQ(kivo::handle_get_as<test_object>(h, kivo::object_kind::job), obj);

    SetLastError(0);
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::process), nullptr); /* another kind */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(destroyed.load(), 1);
    SetLastError(0);
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::job), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Handles, UnknownHandles)
{
    const HANDLE bad[] = {NULL, INVALID_HANDLE_VALUE, (HANDLE)3, (HANDLE)0x7ffc, (HANDLE)0x12345678};
    for (HANDLE h : bad) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h)) << h;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << h;
        EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::file), nullptr);
    }
}

TEST(Handles, LowestFreeValueIsReused)
{
    HANDLE a = kivo::handle_alloc(new test_object);
    HANDLE b = kivo::handle_alloc(new test_object);
    HANDLE c = kivo::handle_alloc(new test_object);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_TRUE(CloseHandle(b));
    HANDLE d = kivo::handle_alloc(new test_object);
    EXPECT_EQ(d, b);
    for (HANDLE h : {a, c, d})
        EXPECT_TRUE(CloseHandle(h));
}

TEST(Handles, ManyThreads)
{
    destroyed = 0;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            std::vector<HANDLE> mine;
            for (int i = 0; i < 200; i++) {
                auto *obj = new test_object;
                HANDLE h = kivo::handle_alloc(obj);
                if (kivo::handle_get(h, kivo::object_kind::job) != obj)
                    failures++;
                mine.push_back(h);
            }
            for (HANDLE h : mine)
                if (!CloseHandle(h))
                    failures++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(destroyed.load(), 1600);
}

TEST(Handles, FileObjectOwningItsFdClosesIt)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE h = kivo::handle_alloc(new kivo::file_object(fds[0], true));
    HANDLE k = kivo::handle_alloc(new kivo::file_object(fds[1], false));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_TRUE(CloseHandle(k));
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    close(fds[1]);
}

/* ---- CompareStringW ---- */

struct compare_case {
    DWORD flags;
    const char16_t *a;
    int na;
    const char16_t *b;
    int nb;
    int result;
};

class Compare : public ::testing::TestWithParam<compare_case> {};

TEST_P(Compare, Result)
{
    const compare_case &c = GetParam();
    for (LCID lcid : {(LCID)LOCALE_USER_DEFAULT, (LCID)LOCALE_SYSTEM_DEFAULT, (LCID)LOCALE_INVARIANT, (LCID)0x409})
        EXPECT_EQ(CompareStringW(lcid, c.flags, c.a, c.na, c.b, c.nb), c.result) << u8(c.a) << " / " << u8(c.b);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Compare,
    ::testing::Values(compare_case{0, u"abc", -1, u"abc", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"abc", -1, u"ABC", -1, CSTR_EQUAL},
                      compare_case{0, u"abc", -1, u"ABC", -1, CSTR_GREATER_THAN},
                      compare_case{NORM_IGNORECASE, u"/WAIT", -1, u"/wait", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"/ProgIDOpen", -1, u"/progidopen", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"/w", -1, u"/wait", -1, CSTR_LESS_THAN},
                      compare_case{0, u"ab", -1, u"abc", -1, CSTR_LESS_THAN},
                      compare_case{0, u"abd", -1, u"abc", -1, CSTR_GREATER_THAN},
                      compare_case{0, u"abcdef", 3, u"abc", -1, CSTR_EQUAL},
                      compare_case{0, u"abc", 2, u"abz", 2, CSTR_EQUAL},
                      compare_case{0, u"", -1, u"", -1, CSTR_EQUAL},
                      compare_case{0, u"", -1, u"a", -1, CSTR_LESS_THAN},
                      compare_case{0, u"x", 0, u"", 0, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"\u00c9T\u00c9", -1, u"\u00e9t\u00e9", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"\u0414", -1, u"\u0434", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORESYMBOLS, u"a-b c", -1, u"abc", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE | NORM_IGNORESYMBOLS, u"A.B", -1, u"ab", -1, CSTR_EQUAL}),
    [](const ::testing::TestParamInfo<compare_case> &row) {
        return row_name(row.index, std::u16string(row.param.a ? row.param.a : u"") + u" " +
                                       (row.param.b ? row.param.b : u""));
    });

TEST(Compare, Failures)
{
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, NULL, -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, NULL, -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x40000000, u"a", -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
}

/* ---- modules ---- */

TEST(Modules, ProgramIsItsImage)
{
    HMODULE self = GetModuleHandleW(NULL);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, kivo::program_module());
    EXPECT_EQ(static_cast<void *>(self), NtCurrentTeb()->ProcessEnvironmentBlock->Reserved3[1]);
    EXPECT_EQ(NtCurrentTeb(), NtCurrentTeb());

    const BYTE *base = reinterpret_cast<const BYTE *>(self);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    EXPECT_EQ(nt->Signature, (DWORD)IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->FileHeader.SizeOfOptionalHeader, sizeof(IMAGE_OPTIONAL_HEADER64));
    EXPECT_EQ(nt->OptionalHeader.Magic, 0x20b);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST(Modules, LayerLibraries)
{
    const char16_t *names[] = {u"ntdll.dll", u"kernel32.dll", u"user32.dll", u"shell32.dll", u"ucrtbase.dll"};
    std::set<HMODULE> seen{GetModuleHandleW(NULL)};
    for (const char16_t *name : names) {
        HMODULE m = GetModuleHandleW(name);
        ASSERT_NE(m, nullptr) << u8(name);
        EXPECT_TRUE(seen.insert(m).second) << u8(name);
        /* without case, without ".dll", with a directory */
        std::u16string bare(name, kivo::utf8_to_utf16(u8(name)).size() - 4);
        std::u16string upper;
        for (char16_t c : std::u16string(name))
            upper += (c >= 'a' && c <= 'z') ? (char16_t)(c - 32) : c;
        EXPECT_EQ(GetModuleHandleW(bare.c_str()), m);
        EXPECT_EQ(GetModuleHandleW(upper.c_str()), m);
        EXPECT_EQ(GetModuleHandleW((u"C:\\windows\\system32\\" + std::u16string(name)).c_str()), m);
    }
    for (const char16_t *unknown : {u"foo.dll", u"ntdll.dl", u"", u"ntdll.dll.dll", u"gdi32"}) {
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(unknown), nullptr) << u8(unknown);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
}

TEST(Modules, ExportTables)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(_vsnprintf)));
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    EXPECT_EQ(GetProcAddress(kernel32, "GetLastError"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(GetLastError)));
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"user32.dll"), "LoadStringW"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"ucrtbase.dll"), "__stdio_common_vsprintf"), nullptr);
    /* every export of the tables is found by its name: they keep the order the lookup's binary search needs */
    const char16_t *dll_names[] = {u"ntdll", u"kernel32", u"user32", u"shell32", u"ucrtbase"};
    size_t exports = 0;
    for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++)
        for (size_t i = 0; i < t->count; i++, exports++)
            EXPECT_EQ(GetProcAddress(GetModuleHandleW(dll_names[(int)t->module]), t->entries[i].name), t->entries[i].fn)
                << t->entries[i].name;
    EXPECT_GT(exports, 40u);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"shell32.dll"), "ShellExecuteExW"), nullptr);

    /* the debug primitives are not exported by default */
    for (const char *name : {"__kivo_dbg_strdup", "__kivo_dbg_output", "__kivo_dbg_get_channel_flags",
                             "__kivo_dbg_header", "vsnprintf", "_VSNPRINTF"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(ntdll, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(ntdll, reinterpret_cast<LPCSTR>(1)), nullptr); /* by ordinal */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(NULL), "wmain"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    int dummy;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&dummy), "_vsnprintf"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

INT_PTR WINAPI first_export() { return 1; }
INT_PTR WINAPI second_export() { return 2; }

TEST(Modules, RegisterExport)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("ntdll.dll", "kivo_test_export", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), first_export);
    kivo::register_export("NTDLL", "kivo_test_export", second_export); /* replaces */
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), second_export);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "kivo_test_export"), nullptr);

    /* a registered export hides a built-in one until it is removed */
    FARPROC builtin = GetProcAddress(ntdll, "_vsnprintf");
    kivo::register_export("ntdll.dll", "_vsnprintf", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), first_export);
    kivo::register_export("ntdll.dll", "_vsnprintf", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), builtin);

    kivo::register_export("ntdll.dll", "kivo_test_export", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("nosuch.dll", "kivo_test_export", first_export); /* ignored */
}

/* ---- LoadStringW over the generated table ---- */

TEST(LoadString, TheProgramsTable)
{
    HMODULE self = GetModuleHandleW(NULL);
    static WCHAR msg[2048];
    const std::string &table = tables::help_text();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(LoadStringW(self, 101, msg, 2048), (int)table.size());
    std::u16string help(msg);
    ASSERT_EQ(help, std::u16string(table.begin(), table.end()));
    EXPECT_EQ(help.back(), u'\n');
    EXPECT_NE(help[help.size() - 2], u'\n');
    EXPECT_EQ(help.substr(0, 31), u"Start a program, or open a docu");
    size_t lines = 0;
    for (char16_t c : help)
        lines += c == u'\n';
    EXPECT_EQ(lines, 27u);

    EXPECT_EQ(LoadStringW(self, 103, msg, 2048), 109);
    EXPECT_EQ(u8(msg), "Application could not be started, or no application associated with the specified "
                       "file.\nShellExecuteEx failed");
    EXPECT_EQ(LoadStringW(NULL, 104, msg, 2048), 66);
    EXPECT_EQ(u8(msg), "Could not translate the specified Unix filename to a DOS filename.");
}

TEST(LoadString, BufferSizes)
{
    HMODULE self = GetModuleHandleW(NULL);
    WCHAR buf[16];
    for (auto &c : buf)
        c = u'#';
    EXPECT_EQ(LoadStringW(self, 104, buf, 10), 9);
    EXPECT_EQ(u8(buf), "Could not");
    EXPECT_EQ(buf[10], u'#');
    buf[0] = u'#';
    EXPECT_EQ(LoadStringW(self, 104, buf, 1), 0);
    EXPECT_EQ(buf[0], 0);

    const WCHAR *text = NULL;
    EXPECT_EQ(LoadStringW(self, 101, reinterpret_cast<LPWSTR>(&text), 0), (int)tables::help_text().size());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 5), u"Start");
}

TEST(LoadString, Failures)
{
    WCHAR buf[8] = {u'#', 0};
    SetLastError(0);
    EXPECT_EQ(LoadStringW(GetModuleHandleW(NULL), 102, buf, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(buf[0], u'#'); /* untouched */
    SetLastError(0);
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(GetModuleHandleW(u"user32.dll")), 101, buf, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(buf[0], u'#');
}

/* ---- heap ---- */

TEST(Heap, AllocZeroReallocFree)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, GetProcessHeap());
    unsigned char *p = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    memset(p, 0xab, 100);
    p = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0xab);
    for (int i = 200; i < 5000; i++)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_TRUE(HeapFree(heap, 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, NULL));
    EXPECT_EQ(HeapReAlloc(heap, 0, NULL, 10), nullptr);
    void *q = HeapAlloc(heap, 0, 0);
    EXPECT_NE(q, nullptr);
    HeapFree(heap, 0, q);
}

/* ---- ids, ticks ---- */

TEST(SysInfo, IdsAndTicks)
{
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
    EXPECT_EQ(GetCurrentThreadId(), (DWORD)gettid());
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, GetCurrentThreadId());
    EXPECT_NE(other, 0u);

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    DWORD expected = (DWORD)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
    DWORD a = GetTickCount();
    EXPECT_LT((DWORD)(a - expected), 1000u);
    usleep(20000);
    DWORD b = GetTickCount();
    EXPECT_GE((DWORD)(b - a), 15u);
}

/* ---- IsBadStringPtrW ---- */

TEST(IsBadStringPtr, ReadableAndNot)
{
    EXPECT_TRUE(IsBadStringPtrW(NULL, 10));
    EXPECT_FALSE(IsBadStringPtrW(u"hello", 0xffffffff));
    EXPECT_FALSE(IsBadStringPtrW(u"", 0xffffffff));

    long page = sysconf(_SC_PAGESIZE);
    char *mem = static_cast<char *>(mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);

    /* 4 units up to the end of the readable page, without a terminator */
    WCHAR *tail = reinterpret_cast<WCHAR *>(mem + page) - 4;
    for (int i = 0; i < 4; i++)
        tail[i] = u'x';
    EXPECT_TRUE(IsBadStringPtrW(tail, 0xffffffff));
    EXPECT_TRUE(IsBadStringPtrW(tail, 5));
    EXPECT_FALSE(IsBadStringPtrW(tail, 4)); /* only 4 units are looked at */
    EXPECT_FALSE(IsBadStringPtrW(tail, 0));
    tail[3] = 0;
    EXPECT_FALSE(IsBadStringPtrW(tail, 0xffffffff));

    /* a unit that straddles the end of the page */
    char *odd = mem + page - 1;
    *odd = 'a';
    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(odd), 0xffffffff));

    /* a long string across many units of a readable page */
    WCHAR *head = reinterpret_cast<WCHAR *>(mem);
    for (long i = 0; i < page / 2 - 5; i++)
        head[i] = u'y';
    head[page / 2 - 5] = 0;
    EXPECT_FALSE(IsBadStringPtrW(head, 0xffffffff));

    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(mem + page), 1));
    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(16), 1));
    munmap(mem, 2 * page);
}

/* ---- ExitProcess ---- */

TEST(ExitProcess, FlushesAndKeepsTheLowBits)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    fflush(NULL);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        printf("flushed");
        ExitProcess(300);
    }
    close(fds[1]);
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    close(fds[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 300 & 0xff);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "flushed");
}

/* ---- standard handles and writes ---- */

TEST(Console, StandardHandles)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    EXPECT_NE(in, out);
    EXPECT_NE(err, out);
    auto *file = kivo::handle_get_as<kivo::file_object>(err, kivo::object_kind::file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fd, 2);
    EXPECT_FALSE(file->owns_fd);

    SetLastError(0);
    EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* closing a standard handle leaves its fd open; the next call makes a fresh handle */
    EXPECT_TRUE(CloseHandle(err));
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    HANDLE again = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(kivo::handle_get(again, kivo::object_kind::file), nullptr);
}

HANDLE handle_for(int fd) { return kivo::handle_alloc(new kivo::file_object(fd, true)); }

TEST(Console, WriteFileToAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE w = handle_for(fds[1]);
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(w, "hello", 5, &written, NULL));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(WriteFile(w, "", 0, &written, NULL));
    EXPECT_EQ(written, 0u);
    char buf[8];
    EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    /* a large write arrives whole, while the reader drains */
    std::string big(1 << 20, 'z');
    std::string got;
    std::thread reader([&] {
        char chunk[65536];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
            got.append(chunk, (size_t)n);
    });
    EXPECT_TRUE(WriteFile(w, big.data(), (DWORD)big.size(), &written, NULL));
    EXPECT_EQ(written, big.size());
    CloseHandle(w);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    close(fds[0]);
}

TEST(Console, WriteFileToAPipeWithoutReader)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    HANDLE w = handle_for(fds[1]);
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(w, "x", 1, &written, NULL)); /* and the process is still here */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0u);

    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    pthread_sigmask(SIG_BLOCK, NULL, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    CloseHandle(w);
}

TEST(Console, WriteFileErrors)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0) {
        HANDLE h = handle_for(fd);
        SetLastError(0);
        EXPECT_FALSE(WriteFile(h, "x", 1, NULL, NULL));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
        CloseHandle(h);
    }
    SetLastError(0);
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(NULL, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    HANDLE job = kivo::handle_alloc(new test_object);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(job, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(job);
}

TEST(Console, WriteConsoleOnlyOnATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE w = handle_for(fds[1]);
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteConsoleW(w, u"text", 4, &written, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    CloseHandle(w);
    close(fds[0]);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master))
        GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    HANDLE tty = handle_for(slave);
    const char16_t text[] = u"h\u00e9 \u20ac\xd83d\xde00";
    EXPECT_TRUE(WriteConsoleW(tty, text, 6, &written, NULL));
    EXPECT_EQ(written, 6u);
    char buf[32];
    ssize_t n = read(master, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "h\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80");
    CloseHandle(tty);
    close(master);
}

/* ---- WCHAR string functions ---- */

TEST(Wcs, Functions)
{
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcslen(u"abc"), 3u);
    EXPECT_EQ(__kivo_wcslen(u"abcd"), 4u);
    EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
    EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
    EXPECT_GT(wcscmp(u"abc", u"ab"), 0);
    EXPECT_GT(wcscmp(u"\xffff", u"a"), 0); /* units compare unsigned */
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(wcsncmp(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);

    char16_t buf[16];
    EXPECT_EQ(wcscpy(buf, u"abc"), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscat(buf, u"def"), buf);
    EXPECT_EQ(std::u16string(buf), u"abcdef");
    for (auto &c : buf)
        c = u'#';
    wcsncpy(buf, u"ab", 5);
    EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0#", 6));
    wcsncpy(buf, u"abcdef", 3);
    EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));

    const char16_t *s = u"a\\b\\c";
    EXPECT_EQ(wcschr(s, u'\\'), s + 1);
    EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
    EXPECT_EQ(wcschr(s, u'z'), nullptr);
    EXPECT_EQ(wcsrchr(s, u'z'), nullptr);
    EXPECT_EQ(wcschr(s, 0), s + 5);
    char16_t m[] = u"x/y";
    char16_t *found = wcschr(m, u'/');
    EXPECT_EQ(found, m + 1);
    EXPECT_EQ(wcsrchr(m, u'x'), m);
    EXPECT_EQ(wcscspn(u"name.exe", u"./\\"), 4u);
    EXPECT_EQ(wcscspn(u"name", u"./"), 4u);
    EXPECT_EQ(wcspbrk(s, u"bc"), s + 2);
    EXPECT_EQ(wcspbrk(s, u"xyz"), nullptr);
    EXPECT_EQ(wcspbrk(m, u"y"), m + 2);

    char16_t *dup = _wcsdup(u"copy");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::u16string(dup), u"copy");
    free(dup);
    EXPECT_EQ(_wcsdup(NULL), nullptr);
    char *ndup = _strdup("narrow");
    ASSERT_NE(ndup, nullptr);
    EXPECT_STREQ(ndup, "narrow");
    free(ndup);
    EXPECT_EQ(_strdup(NULL), nullptr);
}

/* The block scans are left out of AddressSanitizer's instrumentation, and what
 * they took for the string is checked instead (kivo/overread.h): a string with
 * no terminator in its object is still reported, by each of them. */
TEST(Wcs, BlockScansReportAStringWithoutTerminator)
{
#ifndef KIVO_ASAN
    GTEST_SKIP() << "only AddressSanitizer sees a string run past its object (build-asan)";
#else
    struct scan {
        const char *name;
        void (*run)(const char16_t *);
    };
    const scan scans[] = {
        {"wcslen", [](const char16_t *s) { EXPECT_GT(wcslen(s), 0u); }},
        {"%s", [](const char16_t *s) {
             char16_t out[64];
             swprintf(out, 64, u"%s", s);
         }},
        {"join", [](const char16_t *s) {
             WCHAR *argv[] = {const_cast<WCHAR *>(s), nullptr};
             free(build_command_line(argv));
         }},
    };
    for (const scan &c : scans)
        EXPECT_DEATH(
            {
                std::vector<char16_t> text(40, u'a');
                c.run(text.data());
            },
            "heap-buffer-overflow")
            << c.name;
#endif
}

/* ---- the runtime's start-up ---- */

TEST(Startup, WideArgumentsWithoutWildcardExpansion)
{
    char a0[] = "/usr/bin/start", a1[] = "*.txt", a2[] = "caf\xc3\xa9", a3[] = "bad\xff", a4[] = "";
    char *argv[] = {a0, a1, a2, a3, a4, NULL};
    kivo::set_unix_arguments(5, argv);
    ASSERT_EQ(_configure_wide_argv(1), 0);
    ASSERT_EQ(*__p___argc(), 5);
    char16_t **wargv = *__p___wargv();
    ASSERT_NE(wargv, nullptr);
    EXPECT_EQ(std::u16string(wargv[0]), u"/usr/bin/start");
    EXPECT_EQ(std::u16string(wargv[1]), u"*.txt");
    EXPECT_EQ(std::u16string(wargv[2]), u"caf\u00e9");
    EXPECT_EQ(std::u16string(wargv[3]), u"bad\xdcff");
    EXPECT_EQ(std::u16string(wargv[4]), u"");
    EXPECT_EQ(wargv[5], nullptr);

    ASSERT_EQ(_configure_wide_argv(2), 0); /* "expanded" expands nothing either */
    EXPECT_EQ(*__p___argc(), 5);
    EXPECT_EQ(std::u16string((*__p___wargv())[1]), u"*.txt");
    EXPECT_EQ(_configure_wide_argv(7), EINVAL);
}

TEST(Startup, WideEnvironment)
{
    setenv("KIVO_CORE_TEST", "caf\xc3\xa9", 1);
    ASSERT_EQ(_initialize_wide_environment(), 0);
    WCHAR **env = _get_initial_wide_environment();
    ASSERT_NE(env, nullptr);
    size_t count = 0;
    bool found = false;
    for (; env[count]; count++)
        found |= std::u16string(env[count]) == u"KIVO_CORE_TEST=caf\u00e9";
    EXPECT_TRUE(found);
    size_t unix_count = 0;
    while (environ[unix_count])
        unix_count++;
    EXPECT_EQ(count, unix_count);
    unsetenv("KIVO_CORE_TEST");
}

TEST(Startup, AppType)
{
    _set_app_type(1);
    EXPECT_EQ(kivo::app_type(), 1);
    _set_app_type(2);
    EXPECT_EQ(kivo::app_type(), 2);
}

} // namespace
