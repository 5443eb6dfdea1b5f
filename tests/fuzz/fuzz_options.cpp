/* The option loop over arbitrary argument vectors: it never crashes, and ends
 * only in the outcomes of the option table, which a model of that table
 * predicts: either parse_command_line returns with the settings record, the
 * target, the child's arguments and the two flags for target resolution as
 * the model has them, or the process ends with the help text and exit code 1
 * (0 for --help), or with the version and 0.
 * The diagnostics on the channel "start" are the model's too.
 *
 * In this program ExitProcess returns to the harness (longjmp), what the
 * launcher writes is captured, and target resolution only records its
 * arguments (resolve_target below, see CMakeLists.txt). The debug primitives
 * are replaced through the platform exports, so that messages are captured as
 * well.
 *
 * Input: the arguments after "start", separated by 0x00 bytes, as UTF-8. */
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fuzz_input.h"
#include "base/module.h"
#include "cmdline.h"
#include "messages.h"
#include "options.h"
#include "resolve.h"
#include "settings.h"

namespace {

// Filled by setjmp in LLVMFuzzerTestOneInput and usable only while that call is still active,
// which exit_armed records.
jmp_buf exit_jump;
bool exit_armed;
std::string written;

// Keeps the pointer it was given, not a copy of the text, so the harness can check that it is the
// very element of argv.
const WCHAR *resolved_file;
BOOL resolved_unix, resolved_progid;
// Tells a call with a null file from no call at all; cleared before each run.
bool resolved;

// One diagnostic: cls is the number of the debug class, function is "channel:function". Equality
// covers all three members, so a right text in the wrong class still counts as a mismatch.
struct message {
    int cls;
    std::string function, text;
    bool operator==(const message &o) const { return cls == o.cls && function == o.function && text == o.text; }
};
std::vector<message> messages;
// Holds class and origin between header and output_, which adds the text and files the message. It
// is a single slot, so each output belongs to the latest header that was accepted.
message pending;

std::string help_text;

extern "C" int header(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel, const char *function)
{
    // The class number is a bit position in the channel's flags: class 1 tests mask 2, class 3
    // tests mask 8. A disabled class leaves pending as it was.
    if (!(__kivo_dbg_get_channel_flags(channel) & (1 << cls)))
        return -1;
    pending = {cls, std::string(channel->name) + ":" + (function ? function : ""), ""};
    return 0;
}

extern "C" int output_(const char *text)
{
    pending.text = text;
    messages.push_back(pending);
    return (int)strlen(text);
}

} // namespace

/* In place of the launcher's own, which this program does not link. */
void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open)
{
    resolved = true;
    resolved_file = file;
    resolved_unix = unix_mode;
    resolved_progid = progid_open;
}

/* The shell route's translation of further Unix names (launch.cpp), which the
 * option loop never reaches. */
WCHAR *unix_document_name(WCHAR *)
{
    abort();
}

/* The launch, linked but never reached here, names it too. */
void hint_failed_start(const WCHAR *, DWORD, BOOL) {}

extern "C" {

[[noreturn]] void __wrap_ExitProcess(UINT code)
{
    // Outside the armed stretch there is no live frame to jump to, so an exit there is fatal.
    if (!exit_armed)
        abort();
    // setjmp returns 0 on its direct call, so the code is shifted by one to stay distinct: exit
    // code 0 arrives as 1, exit code 1 as 2. The harness subtracts it again.
    longjmp(exit_jump, (int)code + 1);
}

// Fails every time, so console output never succeeds here and the text compared later is what came
// through __wrap_WriteFile.
BOOL __wrap_WriteConsoleW(HANDLE, const void *, DWORD, LPDWORD written_, LPVOID)
{
    if (written_)
        *written_ = 0;
    SetLastError(ERROR_INVALID_HANDLE); /* not a console */
    return FALSE;
}

BOOL __wrap_WriteFile(HANDLE, LPCVOID buffer, DWORD count, LPDWORD written_, void *)
{
    // Appends, so a text written in several pieces is compared as a whole. The handle is ignored,
    // and the full count is reported as written.
    written.append(static_cast<const char *>(buffer), count);
    if (written_)
        *written_ = count;
    return TRUE;
}

int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("KIVODEBUG", "+start", 1);
    kivo::register_export("ntdll.dll", "__kivo_dbg_header", reinterpret_cast<FARPROC>(header));
    kivo::register_export("ntdll.dll", "__kivo_dbg_output", reinterpret_cast<FARPROC>(output_));
    WCHAR text[2048];
    int len = LoadStringW(GetModuleHandleW(NULL), STRING_USAGE, text, 2048);
    if (len <= 0)
        abort();
    // Keeps the low byte of each unit, which is exact only while the help text stays within
    // single-byte characters.
    for (int i = 0; i < len; i++)
        help_text += (char)text[i];
    return 0;
}

} // extern "C"

namespace {

/* What the option table says about one argument vector. */
struct outcome {
    bool usage = false;   /* the process ends, with code after writing text */
    int code = 1;
    std::string text;
    int nShow = SW_SHOWNORMAL;
    ULONG fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    DWORD creation_flags = CREATE_NEW_CONSOLE;
    BOOL cp_inherit = FALSE;
    USHORT machine = 0;
    const WCHAR *directory = nullptr;
    bool has_title = false;
    std::u16string title;
    const WCHAR *cls = nullptr;
    const WCHAR *affinity = nullptr, *node = nullptr; /* kept for the start, as typed */
    int target = -1; /* index of the target, -1: cmd.exe */
    int params = 0;  /* index of the child's first argument */
    BOOL unix_mode = FALSE, progid_open = FALSE;
    std::vector<message> messages;
};

bool same(const WCHAR *arg, const char16_t *opt)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

outcome model(int argc, WCHAR **argv)
{
    outcome o;
    auto err = [&](const char *function, std::string text) { o.messages.push_back({1, std::string("start:") + function, text}); };
    auto trace = [&](std::string text) { o.messages.push_back({3, "start:parse_command_line", text}); };
    auto usage = [&] {
        o.usage = true;
        o.text = help_text;
        return o;
    };
    /* the options that take the next argument */
    auto take = [&](int &i, const char16_t *name, const char *spelled) {
        if (!same(argv[i], name))
            return false;
        if (++i == argc) {
            err("is_option_with_arg", std::string("missing argument for L\"") + spelled + "\"\n");
            usage();
        }
        return true;
    };
    static const struct {
        const char16_t *name;
        int nShow;
        DWORD flag;
    } plain[] = {
        {u"/min", SW_SHOWMINIMIZED, 0},         {u"/max", SW_SHOWMAXIMIZED, 0},
        {u"/low", 0, IDLE_PRIORITY_CLASS},      {u"/normal", 0, NORMAL_PRIORITY_CLASS},
        {u"/high", 0, HIGH_PRIORITY_CLASS},     {u"/realtime", 0, REALTIME_PRIORITY_CLASS},
        {u"/abovenormal", 0, ABOVE_NORMAL_PRIORITY_CLASS}, {u"/belownormal", 0, BELOW_NORMAL_PRIORITY_CLASS},
        {u"/separate", 0, CREATE_SEPARATE_WOW_VDM}, {u"/shared", 0, CREATE_SHARED_WOW_VDM},
    };

    int i = 1;
    for (; i < argc; i++) {
        const WCHAR *a = argv[i];
        if (a[0] == '"' && !o.has_title) {
            o.has_title = true;
            for (const WCHAR *p = a + 1; *p; p++)
                if (*p != '"')
                    o.title += *p;
            continue;
        }
        /* what Unix commands answer, as the first argument and so spelled */
        if (i == 1 && std::u16string(a) == u"--help") {
            usage();
            /* and a line for each option of a Unix command */
            o.text += "--help         Display the help text and exit with 0 (only as the first argument).\n"
                      "--version      Display the version and exit (only as the first argument).\n"
                      "\nReport bugs to the issue tracker of the Kivo project.\n";
            o.code = 0;
            return o;
        }
        if (i == 1 && std::u16string(a) == u"--version") {
            o.usage = true;
            o.code = 0;
            o.text = std::string("start (Kivo) ") + KIVO_VERSION + "\nCopyright (C) " + KIVO_COPYRIGHT +
                     "\nLicense MIT: <https://opensource.org/licenses/MIT>\n"
                     "This is free software: you are free to change and redistribute it.\n"
                     "There is NO WARRANTY, to the extent permitted by law.\n";
            return o;
        }
        if (a[0] != '/')
            break;
        if (a[1] == 'd' || a[1] == 'D') {
            if (a[2]) {
                o.directory = a + 2;
            } else if (i + 1 == argc) {
                err("parse_command_line", "you must specify a directory path for the /d option\n");
                return usage();
            } else {
                o.directory = argv[++i];
            }
            continue;
        }
        if (same(a, u"/b")) {
            o.creation_flags &= ~CREATE_NEW_CONSOLE;
            continue;
        }
        if (a[1] == 'i' || a[1] == 'I') {
            trace("/i is ignored\n");
            continue;
        }
        bool matched = false;
        for (auto &p : plain)
            if (same(a, p.name)) {
                if (p.nShow)
                    o.nShow = p.nShow;
                o.creation_flags |= p.flag;
                matched = true;
                break;
            }
        if (matched)
            continue;
        if (same(a, u"/w") || same(a, u"/wait")) {
            o.fMask |= SEE_MASK_NOCLOSEPROCESS;
            continue;
        }
        if (same(a, u"/?"))
            return usage();
        if (take(i, u"/node", "/node")) {
            if (o.usage)
                return o;
            trace("/node is kept for the start, which applies it\n");
            o.node = argv[i];
            continue;
        }
        if (take(i, u"/affinity", "/affinity")) {
            if (o.usage)
                return o;
            trace("/affinity is kept for the start, which applies it\n");
            o.affinity = argv[i];
            continue;
        }
        if (take(i, u"/machine", "/machine")) {
            if (o.usage)
                return o;
            if (same(argv[i], u"x86"))
                o.machine = IMAGE_FILE_MACHINE_I386;
            else if (same(argv[i], u"amd64"))
                o.machine = IMAGE_FILE_MACHINE_AMD64;
            else if (same(argv[i], u"arm"))
                o.machine = IMAGE_FILE_MACHINE_ARMNT;
            else if (same(argv[i], u"arm64"))
                o.machine = IMAGE_FILE_MACHINE_ARM64;
            else {
                /* after the help text, the names, and the one meant by a Linux name of it */
                static const struct {
                    const char16_t *alias;
                    const char *name;
                } aliases[] = {
                    {u"x86_64", "amd64"}, {u"x64", "amd64"},    {u"x86-64", "amd64"}, {u"x86_32", "x86"},
                    {u"i386", "x86"},     {u"i486", "x86"},     {u"i586", "x86"},     {u"i686", "x86"},
                    {u"ia32", "x86"},     {u"aarch64", "arm64"}, {u"armv8", "arm64"}, {u"armhf", "arm"},
                    {u"armel", "arm"},    {u"armv7", "arm"},    {u"armv7l", "arm"},
                };
                std::string line = std::string(hint_str(argv[i])) +
                                   " is no name of /machine: its names are x86, amd64, arm and arm64 (x86_64 is "
                                   "amd64, aarch64 is arm64)\n";
                for (auto &a : aliases)
                    if (same(argv[i], a.alias)) {
                        line = std::string(hint_str(argv[i])) + " is no name of /machine: start calls that machine " +
                               a.name + " (its names are x86, amd64, arm and arm64)\n";
                        break;
                    }
                usage();
                err("parse_command_line", line);
                return o;
            }
            continue;
        }
        if (take(i, u"/unix", "/unix")) {
            if (o.usage)
                return o;
            o.unix_mode = TRUE;
            break;
        }
        if (same(a, u"/exec")) {
            o.creation_flags = 0;
            o.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            o.cp_inherit = TRUE;
            i++;
            break;
        }
        if (take(i, u"/progIDOpen", "/progIDOpen")) {
            if (o.usage)
                return o;
            o.cls = argv[i];
            o.fMask |= SEE_MASK_CLASSNAME;
            o.progid_open = TRUE;
            i++;
            break;
        }
        err("parse_command_line", std::string("Unknown option '") + kivo_dbgstr_w(a) + "'\n");
        /* an existing file or directory by its Unix name: what to type instead */
        struct stat st;
        if (!stat(kivo::utf16_to_utf8(a).c_str(), &st))
            err("parse_command_line", std::string(hint_str(a)) + " is an existing Unix path: put /unix before it\n");
        /* no such file, but a path by its look: a slash or a dot after the first character */
        else if (std::u16string(a + 1).find_first_of(u"/.") != std::u16string::npos)
            err("parse_command_line", std::string(hint_str(a)) +
                                          " is taken for an option: a Unix path goes after /unix (and this one names no file)\n");
        return usage();
    }
    if (i >= argc) {
        if (o.progid_open)
            return usage();
        o.target = -1;
        o.params = argc;
    } else {
        o.target = i;
        o.params = i + 1;
    }
    return o;
}

std::string show_messages(const std::vector<message> &v)
{
    std::string s;
    for (auto &m : v)
        s += std::to_string(m.cls) + ":" + m.function + " " + m.text;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::u16string> storage = fuzz::split_args(data, size, 64);
    storage.insert(storage.begin(), u"start");
    std::vector<WCHAR *> argv;
    for (auto &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = (int)storage.size();
    std::string vector_text;
    for (auto &a : storage)
        vector_text += "[" + fuzz::show(a) + "]";

    outcome want = model(argc, argv.data());

    memset(&opts, 0, sizeof(opts));
    written.clear();
    messages.clear();
    resolved = false;
    int code = setjmp(exit_jump);
    if (!code) {
        exit_armed = true;
        parse_command_line(argc, argv.data());
    }
    exit_armed = false;

    FUZZ_CHECK(messages == want.messages,
               vector_text + ": diagnostics\n" + show_messages(messages) + "model:\n" + show_messages(want.messages));
    if (code) {
        FUZZ_CHECK(want.usage, vector_text + ": ended with " + std::to_string(code - 1));
        FUZZ_CHECK(code - 1 == want.code, vector_text + ": exit code " + std::to_string(code - 1));
        FUZZ_CHECK(written == want.text, vector_text + ": wrote " + written);
        FUZZ_CHECK(!resolved, vector_text);
    } else {
        FUZZ_CHECK(!want.usage, vector_text + ": returned where the table ends in help");
        FUZZ_CHECK(written.empty(), vector_text + ": wrote " + written);
        FUZZ_CHECK(resolved, "target resolution was not replaced");
        FUZZ_CHECK(opts.sei.cbSize == sizeof(opts.sei), vector_text);
        FUZZ_CHECK(opts.sei.lpVerb && std::u16string(opts.sei.lpVerb) == u"open", vector_text);
        FUZZ_CHECK(opts.sei.nShow == want.nShow, vector_text + ": nShow " + std::to_string(opts.sei.nShow));
        FUZZ_CHECK(opts.sei.fMask == want.fMask, vector_text + ": fMask " + std::to_string(opts.sei.fMask));
        FUZZ_CHECK(opts.creation_flags == want.creation_flags,
                   vector_text + ": flags " + std::to_string(opts.creation_flags));
        FUZZ_CHECK(opts.cp_inherit == want.cp_inherit, vector_text);
        FUZZ_CHECK(opts.machine == want.machine, vector_text + ": machine " + std::to_string(opts.machine));
        FUZZ_CHECK(opts.sei.lpDirectory == want.directory, vector_text + ": directory");
        FUZZ_CHECK(opts.sei.lpClass == want.cls, vector_text + ": class");
        FUZZ_CHECK(opts.affinity == want.affinity && opts.node == want.node, vector_text + ": affinity, node");
        FUZZ_CHECK((opts.title != nullptr) == want.has_title, vector_text + ": title");
        if (opts.title)
            FUZZ_CHECK(opts.title == want.title, vector_text + ": title " + fuzz::show(opts.title));
        if (want.target < 0)
            FUZZ_CHECK(resolved_file && std::u16string(resolved_file) == u"cmd.exe", vector_text + ": target");
        else
            FUZZ_CHECK(resolved_file == argv[want.target], vector_text + ": target");
        FUZZ_CHECK(resolved_unix == want.unix_mode && resolved_progid == want.progid_open, vector_text);
        WCHAR *params = build_command_line(&argv[want.params]);
        FUZZ_CHECK(opts.sei.lpParameters && params && std::u16string(opts.sei.lpParameters) == params,
                   vector_text + ": parameters " + fuzz::show(opts.sei.lpParameters ? opts.sei.lpParameters : u""));
        free(params);
    }
    free(opts.title);
    free(const_cast<WCHAR *>(opts.sei.lpParameters));
    return 0;
}
