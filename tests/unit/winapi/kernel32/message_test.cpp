/* FormatMessageW: the layer's message table, inserts, buffers; LocalAlloc/LocalFree. */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <windows.h>

#include "base/text.h"
#include "row_names.h"

namespace {

// Checks FormatMessageW by comparing whole expanded messages, and LocalAlloc and LocalFree beside
// it. Helpers make the call in three ways: system text into an allocated buffer, a format string
// with an argument array, and a format string with a va_list. The first two turn a failure into
// "<fail N>", so a test can expect an error code where it would otherwise expect text. Results are
// mostly converted to UTF-8 through this function, which lets them be compared with plain string
// literals.
std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }

/* The system text for code, with an argument array; "<fail N>" with the last error. */
std::u16string system_text(DWORD code, std::vector<DWORD_PTR> args = {}, DWORD extra = 0)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer parameter receives a pointer, so the address
    // of text is passed under a cast. The last error starts at 0xdead, so a failure that sets none
    // shows up as "<fail 57005>" and not as some older error.
    LPWSTR text = NULL;
    SetLastError(0xdead);
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY | extra,
                             NULL, code, 0, reinterpret_cast<LPWSTR>(&text), 0,
                             args.empty() ? NULL : reinterpret_cast<va_list *>(args.data()));
    if (!n)
        return u"<fail " + kivo::utf8_to_utf16(std::to_string(GetLastError())) + u">";
    // The count leaves out the terminator, which is therefore at text[n]. The copy has to be made
    // before LocalFree releases the buffer.
    std::u16string out(text, n);
    EXPECT_EQ(text[n], 0);
    EXPECT_EQ(LocalFree(text), (HLOCAL)NULL);
    return out;
}

// Expands a format string into a fixed buffer, which leaves room for 255 characters and the
// terminator. A return of 0 is read as failure, so an expansion to nothing can't be told from an
// error here.
std::u16string from_string(const char16_t *format, DWORD flags, std::vector<DWORD_PTR> args)
{
    WCHAR buf[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | flags, format, 0, 0, buf,
                             256, args.empty() ? NULL : reinterpret_cast<va_list *>(args.data()));
    if (!n)
        return u"<fail " + kivo::utf8_to_utf16(std::to_string(GetLastError())) + u">";
    return std::u16string(buf, n);
}

// Packs a pointer into an argument slot. The text is not copied, so it must outlive the formatting
// call.
DWORD_PTR arg(const void *p) { return reinterpret_cast<DWORD_PTR>(p); }

/* The va_list form: the arguments as the caller's variadic list. */
std::u16string from_string_va(const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    WCHAR buf[256];
    // Without FORMAT_MESSAGE_ARGUMENT_ARRAY the last parameter is a pointer to a real va_list, so
    // no cast is needed.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buf, 256, &args);
    va_end(args);
    return n ? std::u16string(buf, n) : u"<fail>";
}

TEST(FormatMessage, KnownTexts)
{
    const std::pair<DWORD, const char16_t *> cases[] = {
        {ERROR_FILE_NOT_FOUND, u"File not found."},
        {ERROR_PATH_NOT_FOUND, u"Path not found."},
        {ERROR_ACCESS_DENIED, u"Access denied."},
        {ERROR_NOT_ENOUGH_MEMORY, u"Not enough memory."},
        {ERROR_OUTOFMEMORY, u"Not enough memory."},
        {ERROR_INVALID_PARAMETER, u"Invalid parameter."},
        {ERROR_DIRECTORY, u"The directory name is invalid."},
        {ERROR_NO_ASSOCIATION, u"No application is associated with the specified file for this operation."},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(u8(system_text(code)), u8(text)) << code;
}

TEST(FormatMessage, InsertsFromTheArgumentArray)
{
    const char16_t *file = u"C:\\tools\\app.exe";
    EXPECT_EQ(u8(system_text(ERROR_BAD_EXE_FORMAT, {arg(file)})), "Bad EXE format for C:\\tools\\app.exe.");
    EXPECT_EQ(u8(system_text(ERROR_EXE_MACHINE_TYPE_MISMATCH, {arg(file)})),
              "The image file C:\\tools\\app.exe is valid, but is for a machine type other than the current machine.");
    /* an insert without arguments is an error, unless inserts are ignored */
    EXPECT_EQ(u8(system_text(ERROR_BAD_EXE_FORMAT)), "<fail 87>");
    EXPECT_EQ(u8(system_text(ERROR_BAD_EXE_FORMAT, {}, FORMAT_MESSAGE_IGNORE_INSERTS)), "Bad EXE format for %1.");
}

// 317 is ERROR_MR_MID_NOT_FOUND: the code has no message.
TEST(FormatMessage, UnknownCode)
{
    EXPECT_EQ(u8(system_text(0x12345678)), "<fail 317>");
    EXPECT_EQ(u8(system_text(99999)), "<fail 317>");
}

// An HRESULT of the form 0x8007xxxx carries a Win32 code in its low 16 bits, so 0x80070002 finds
// the text of code 2. In the second case 99999 % 0x10000 is 34463, which has no text.
TEST(FormatMessage, Win32HResults)
{
    EXPECT_EQ(u8(system_text(0x80070002)), "File not found.");
    EXPECT_EQ(u8(system_text(0x80070000 | 99999 % 0x10000)), "<fail 317>");
}

TEST(FormatMessage, EveryErrorCodeOfWindowsHHasAText)
{
    std::string header = __FILE__;
    // The header is found from this source's own path, cut at the last "/tests/", so the test
    // needs the source tree at run time.
    header = header.substr(0, header.rfind("/tests/")) + "/winapi/include/windows.h";
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::regex define("^#define (ERROR_[A-Z0-9_]+) ([0-9]+)");
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, define))
            continue;
        seen++;
        DWORD code = (DWORD)std::stoul(m[2]);
        const char16_t *name = u"NAME";
        // Two arguments are passed for texts that contain inserts; a text without inserts leaves
        // them unused.
        std::u16string text = system_text(code, {arg(name), arg(name)});
        EXPECT_NE(text.substr(0, 5), u"<fail") << m[1];
        // This has to stop the test, because back() on an empty string is undefined.
        ASSERT_FALSE(text.empty()) << m[1];
        EXPECT_NE(text.back(), u'\n') << m[1];
        EXPECT_NE(text.back(), u'\r') << m[1];
        EXPECT_EQ(text.back(), u'.') << m[1];
    }
    // Guards against an empty pass: if the pattern stopped matching the header, the loop would
    // check nothing.
    EXPECT_GT(seen, 40);
}

TEST(FormatMessage, CallerBuffer)
{
    WCHAR buf[64];
    // "File not found." has 15 characters, and the returned count excludes the terminator. Hence a
    // buffer of 15 is too small below and 16 just fits.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, ERROR_FILE_NOT_FOUND, 0, buf, 64, NULL), 15u);
    EXPECT_EQ(u8(buf), "File not found.");
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, ERROR_FILE_NOT_FOUND, 0, buf, 15, NULL), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, ERROR_FILE_NOT_FOUND, 0, buf, 16, NULL), 15u);
    SetLastError(0);
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, NULL, ERROR_FILE_NOT_FOUND, 0, NULL, 16, NULL), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    // No flag names a source for the message, so the call is refused even with a good buffer.
    EXPECT_EQ(FormatMessageW(0, NULL, ERROR_FILE_NOT_FOUND, 0, buf, 64, NULL), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(FormatMessage, AllocatedBufferHonoursTheMinimumSize)
{
    LPWSTR text = NULL;
    // When the function allocates, the size parameter is a minimum in characters: the text needs
    // 16, yet 1000 must be there.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, NULL, ERROR_FILE_NOT_FOUND,
                             0, reinterpret_cast<LPWSTR>(&text), 1000, NULL);
    ASSERT_EQ(n, 15u);
    text[999] = 0; /* the buffer has room for the minimum asked for */
    EXPECT_EQ(LocalFree(text), (HLOCAL)NULL);
}

// One row of the expansion table. The expected field holds UTF-8 text, or "<fail N>" where the
// format must be refused.
struct string_case {
    const char16_t *format;
    DWORD flags;
    std::vector<DWORD_PTR> args;
    std::string expected;
};

class FromString : public ::testing::TestWithParam<string_case> {};

TEST_P(FromString, Expands)
{
    const string_case &c = GetParam();
    EXPECT_EQ(u8(from_string(c.format, c.flags, c.args)), c.expected);
}

// These live at namespace scope because the table rows keep only their addresses until the tests
// run.
const char16_t *const alpha = u"alpha";
const char16_t *const beta = u"beta";
const char *const narrow = "narrow";

// A star takes an argument slot of its own: in "%1!*.*s! %4" slot 1 is the width 6, slot 2 the
// precision 2 and slot 3 the text, giving "    al", so the next insert is %4. Ignoring inserts
// leaves %1 as written but still expands %n. The width mask turns line breaks in the format into
// spaces and keeps those from %n. "%12" is insert twelve, not insert one followed by a 2. An
// unclosed "!d" and an insert without arguments both fail with 87, ERROR_INVALID_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    Table, FromString,
    ::testing::Values(
        string_case{u"plain text", 0, {}, "plain text"},
        string_case{u"%1 and %2", 0, {arg(alpha), arg(beta)}, "alpha and beta"},
        string_case{u"%2 before %1, %1 again", 0, {arg(alpha), arg(beta)}, "beta before alpha, alpha again"},
        string_case{u"%1!s!|%1!10s!|%1!-7s!|", 0, {arg(alpha)}, "alpha|     alpha|alpha  |"},
        string_case{u"%1!d! %2!u! %3!x! %4!X! %5!08x!", 0, {(DWORD_PTR)-5, 7, 255, 255, 0xbeef},
                    "-5 7 ff FF 0000beef"},
        string_case{u"%1!S! %2!hs!", 0, {arg(narrow), arg(narrow)}, "narrow narrow"},
        string_case{u"%1!*s!|", 0, {6, arg(beta)}, "  beta|"},
        string_case{u"%1!*.*s! %4", 0, {6, 2, arg(alpha), arg(beta)}, "    al beta"},
        string_case{u"%1!I64u!", 0, {(DWORD_PTR)12345678901234ULL}, "12345678901234"},
        string_case{u"100%% done%0 ignored", 0, {}, "100% done"},
        string_case{u"line%nnext", 0, {}, "line\r\nnext"},
        string_case{u"tab%tand%r%.%!% end", 0, {}, "tab\tand\r.! end"},
        string_case{u"kept\r\nbreak", 0, {}, "kept\r\nbreak"},
        string_case{u"joined\r\nlines\nhere%nbreak", FORMAT_MESSAGE_MAX_WIDTH_MASK, {}, "joined lines here\r\nbreak"},
        string_case{u"%1 and %2!d!", FORMAT_MESSAGE_IGNORE_INSERTS, {}, "%1 and %2!d!"},
        string_case{u"%1 and %2%n", FORMAT_MESSAGE_IGNORE_INSERTS, {}, "%1 and %2\r\n"},
        string_case{u"%1", 0, {0}, "(null)"},
        string_case{u"%12", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, arg(alpha)}, "alpha"},
        string_case{u"%1!d", 0, {1}, "<fail 87>"},
        string_case{u"%1 %2", 0, {}, "<fail 87>"}),
    [](const ::testing::TestParamInfo<string_case> &row) { return row_name(row.index, row.param.format); });

TEST(FormatMessage, VaListArguments)
{
    // A va_list is read forward, yet inserts may repeat or come out of order, so earlier arguments
    // have to be remembered.
    EXPECT_EQ(u8(from_string_va(u"%1 %2 %1", alpha, beta)), "alpha beta alpha");
    EXPECT_EQ(u8(from_string_va(u"%2!d!-%1!s!", alpha, 42)), "42-alpha");
    // Width 5 and precision 3 come before the string: "alp" is padded with two spaces.
    EXPECT_EQ(u8(from_string_va(u"%1!*.*s!", 5, 3, alpha)), "  alp");
}

TEST(LocalAlloc, ZeroInitAndFree)
{
    unsigned char *p = static_cast<unsigned char *>(LocalAlloc(0x40 /* LMEM_ZEROINIT */, 64));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 64; i++)
        EXPECT_EQ(p[i], 0);
    // LocalFree returns NULL on success, and freeing NULL counts as success too.
    EXPECT_EQ(LocalFree(p), (HLOCAL)NULL);
    EXPECT_EQ(LocalFree(NULL), (HLOCAL)NULL);
}

} // namespace
