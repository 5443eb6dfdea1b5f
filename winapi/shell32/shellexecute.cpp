/* ShellExecuteExW for the verb "open". The target is a URL, a file found in the
 * working directory or the current one, or a bare name found along the Unix
 * PATH; an executable starts through CreateProcessW, anything else opens with
 * the desktop's applications (internal/gio_open.h: the plan made with GIO, in
 * a static program by its dynamic helper, handover.cpp), a document's
 * parameters as further documents. */
#include <windows.h>
#include <shellapi.h>

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "internal/gio_open.h"
#include "internal/dospath.h"
#include "internal/cmdline_split.h"
#include "internal/exepath.h"
#include "internal/process_exit.h"
#include "base/text.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace {

constexpr ULONG known_mask_bits = SEE_MASK_CLASSNAME | SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC |
                                  SEE_MASK_FLAG_NO_UI | SEE_MASK_NO_CONSOLE;

struct found_file {
    std::u16string dos;    /* full DOS name */
    std::string unix_path;
};

std::u16string_view view(LPCWSTR s) { return s ? std::u16string_view(s) : std::u16string_view(); }

bool is_open_verb(LPCWSTR verb) { return !verb || !*verb || kivo::equal_ignore_case(verb, u"open"); }

/* scheme ":" with a scheme of two characters or more, so "C:x" stays a drive. */
bool is_url(std::u16string_view name)
{
    size_t colon = name.find(u':');
    if (colon == std::u16string_view::npos || colon < 2)
        return false;
    for (size_t i = 0; i < colon; i++) {
        char16_t c = name[i];
        bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!alpha && (i == 0 || !other))
            return false;
    }
    return true;
}

bool is_bare_name(std::u16string_view name) { return name.find_first_of(u"/\\:") == std::u16string_view::npos; }

/* Neither rooted nor on a drive: a name that a directory can be put in front of. */
bool is_plain_relative(std::u16string_view name)
{
    return !name.empty() && name[0] != u'\\' && name[0] != u'/' && !(name.size() >= 2 && name[1] == u':');
}

bool full_dos_name(std::u16string_view name, std::u16string &full)
{
    std::u16string input(name), buffer(MAX_PATH, u'\0');
    for (;;) {
        DWORD n = GetFullPathNameW(input.c_str(), (DWORD)buffer.size(), buffer.data(), nullptr);
        if (!n)
            return false;
        if (n < buffer.size()) {
            buffer.resize(n);
            full = buffer;
            return true;
        }
        buffer.resize(n);
    }
}

bool exists_as(std::u16string_view name, found_file &found)
{
    struct stat st;
    return full_dos_name(name, found.dos) && kivo::dos_to_unix(found.dos, found.unix_path) &&
           stat(found.unix_path.c_str(), &st) == 0;
}

/* A relative name is looked for in the working directory first, then in the
 * current one. */
bool find_file(std::u16string_view name, std::u16string_view directory, found_file &found)
{
    if (!directory.empty() && is_plain_relative(name)) {
        std::u16string joined(directory);
        if (joined.back() != u'\\' && joined.back() != u'/')
            joined += u'\\';
        joined += name;
        if (exists_as(joined, found))
            return true;
    }
    if (!exists_as(name, found))
        return false;
    /* NoDefaultCurrentDirectoryInExePath: no program is taken from the current
     * directory by a bare name; a document still is (exepath.cpp). */
    DWORD type;
    return !is_bare_name(name) || NeedCurrentDirectoryForExePathW(std::u16string(name).c_str()) ||
           !GetBinaryTypeW(found.dos.c_str(), &type);
}

/* Along the Unix PATH, absolute entries only, as CreateProcessW looks (internal/exepath.h). */
bool find_on_unix_path(std::u16string_view name, found_file &found)
{
    if (!kivo::find_on_unix_path(kivo::utf16_to_utf8(name), found.unix_path))
        return false;
    found.dos = kivo::unix_to_dos(found.unix_path);
    return true;
}

/* The Unix form of the working directory; ERROR_DIRECTORY when it is none. */
bool unix_directory(std::u16string_view directory, std::string &unix_dir)
{
    std::u16string full;
    struct stat st;
    if (!full_dos_name(directory, full) || !kivo::dos_to_unix(full, unix_dir) || stat(unix_dir.c_str(), &st) != 0 ||
        !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

/* The command line a Windows program expects: the quoted name, then the
 * parameters for the C runtime of the child to split. */
BOOL start_executable(SHELLEXECUTEINFOW *sei, const std::u16string &application)
{
    std::u16string cmdline;
    cmdline.append(u"\"").append(application).append(u"\"");
    if (sei->lpParameters && *sei->lpParameters)
        cmdline.append(u" ").append(sei->lpParameters);
    TRACE("executable %s, command line %s\n", debugstr_w(application.c_str()), debugstr_w(cmdline.c_str()));

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = (WORD)sei->nShow;
    PROCESS_INFORMATION pi = {};
    DWORD flags = (sei->fMask & SEE_MASK_NO_CONSOLE) ? 0 : CREATE_NEW_CONSOLE;
    LPCWSTR directory = sei->lpDirectory && *sei->lpDirectory ? sei->lpDirectory : nullptr;
    if (!CreateProcessW(application.c_str(), cmdline.data(), nullptr, nullptr, FALSE, flags, nullptr, directory, &si,
                        &pi))
        return FALSE;
    CloseHandle(pi.hThread);
    if (sei->fMask & SEE_MASK_NOCLOSEPROCESS)
        sei->hProcess = pi.hProcess;
    else
        CloseHandle(pi.hProcess);
    return TRUE;
}

/* A wide name as the lines for the user show it. */
std::string shown(std::u16string_view name) { return kivo::shown_name(kivo::utf16_to_utf8(name)); }

/* A document's parameters are further documents: split as the C runtime
 * splits them (a caller joins them so), each found as the first is, a name
 * that is no file but a URL left as it is. False with ERROR_FILE_NOT_FOUND and
 * the failure's line for one that is neither. */
bool further_documents(LPCWSTR parameters, std::u16string_view directory, std::vector<kivo::document> &documents,
                       std::string &failure)
{
    if (!parameters || !*parameters)
        return true;
    /* A name in front, for the rule of argv[0] to take. */
    std::vector<std::u16string> names = kivo::split_command_line(u"x " + std::u16string(parameters));
    for (size_t i = 1; i < names.size(); i++) {
        found_file found;
        if (find_file(names[i], directory, found))
            documents.push_back({found.unix_path, false});
        else if (is_url(names[i]))
            documents.push_back({kivo::utf16_to_utf8(names[i]), true});
        else {
            TRACE("document %s not found\n", debugstr_w(names[i].c_str()));
            failure = shown(names[i]) + " is no file";
            if (is_plain_relative(names[i]))
                failure += directory.empty() ? ": looked for in the current directory"
                                             : ": looked for in " + shown(directory) + ", then in the current directory";
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
    }
    return true;
}

BOOL open_document(SHELLEXECUTEINFOW *sei, std::string target, bool url, const std::string &unix_dir, bool by_class,
                   std::string &failure)
{
    kivo::open_request request;
    request.documents.push_back({std::move(target), url});
    if (!further_documents(sei->lpParameters, view(sei->lpDirectory), request.documents, failure))
        return FALSE;
    if (by_class)
        request.desktop_id = kivo::utf16_to_utf8(view(sei->lpClass));
    request.directory = unix_dir;
    request.want_process = (sei->fMask & SEE_MASK_NOCLOSEPROCESS) != 0;
    HANDLE process = nullptr;
    if (!kivo::open_with_application(request, &process, failure))
        return FALSE;
    if (request.want_process)
        sei->hProcess = process;
    return TRUE;
}

/* The request, and where it fails for a reason the caller cannot know, that
 * reason in failure. */
BOOL shell_execute(SHELLEXECUTEINFOW *sei, std::string &failure)
{
    if (!is_open_verb(sei->lpVerb)) {
        WARN("verb %s is not supported\n", debugstr_w(sei->lpVerb));
        SetLastError(ERROR_NO_ASSOCIATION);
        return FALSE;
    }
    if (sei->fMask & ~known_mask_bits)
        FIXME("mask bits 0x%x ignored\n", (unsigned)(sei->fMask & ~known_mask_bits));

    std::u16string_view name = view(sei->lpFile), directory = view(sei->lpDirectory);
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string unix_dir;
    /* the caller knows its own working directory: what is wrong with it is its to say */
    if (!directory.empty() && !unix_directory(directory, unix_dir))
        return FALSE;
    bool by_class = (sei->fMask & SEE_MASK_CLASSNAME) && sei->lpClass && *sei->lpClass;

    /* A name that is a file is that file before it is a URL. */
    found_file found;
    if (find_file(name, directory, found)) {
        DWORD binary_type;
        if (!by_class && GetBinaryTypeW(found.dos.c_str(), &binary_type))
            return start_executable(sei, found.dos);
        return open_document(sei, found.unix_path, false, unix_dir, by_class, failure);
    }
    if (is_url(name))
        return open_document(sei, kivo::utf16_to_utf8(name), true, unix_dir, by_class, failure);
    if (is_bare_name(name) && find_on_unix_path(name, found)) {
        if (by_class)
            return open_document(sei, found.unix_path, false, unix_dir, by_class, failure);
        return start_executable(sei, found.dos);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

/* Why the last request failed, where the caller cannot tell: said once the
 * process ends with a failure, after the caller's own report of it (start
 * writes its text first). The first reason of a run is kept; a request that
 * succeeds after it takes it back (the PATHEXT retry's candidates). */
std::string failure_line;

void say_failure_line(UINT code)
{
    if (code && !failure_line.empty() && ERR_ON(shell))
        kivo_dbg_log(__KIVO_DBCL_ERR, &__kivo_dbch_shell, "ShellExecuteExW", "%s\n", failure_line.c_str());
    failure_line.clear();
}

void remember_failure(BOOL ok, const std::string &failure)
{
    if (ok)
        failure_line.clear();
    else if (failure_line.empty() && !failure.empty() && kivo::call_at_exit(say_failure_line))
        failure_line = failure;
}

/* What hInstApp reports: above 32 on success, else the old SE_ERR_ code. */
HINSTANCE instance_result(BOOL ok, DWORD error)
{
    ULONG_PTR value = 33;
    if (!ok)
        switch (error) {
        case ERROR_FILE_NOT_FOUND: value = SE_ERR_FNF; break;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DIRECTORY: value = SE_ERR_PNF; break;
        case ERROR_ACCESS_DENIED: value = SE_ERR_ACCESSDENIED; break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: value = SE_ERR_OOM; break;
        case ERROR_DDE_FAIL: value = SE_ERR_DDEFAIL; break;
        case ERROR_TIMEOUT: value = SE_ERR_DDETIMEOUT; break;
        default: value = SE_ERR_NOASSOC; break;
        }
    return reinterpret_cast<HINSTANCE>(value);
}

} // namespace

/* Verb "open" on a URL, a file or a bare name: executables through CreateProcessW,
 * the rest with the desktop's default application (GIO, loaded on first use);
 * other verbs have no application here (ERROR_NO_ASSOCIATION). */
BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *sei)
{
    if (!sei) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TRACE("(%p) verb %s file %s params %s dir %s class %s mask 0x%x show %d\n", sei, debugstr_w(sei->lpVerb),
          debugstr_w(sei->lpFile), debugstr_w(sei->lpParameters), debugstr_w(sei->lpDirectory),
          debugstr_w(sei->lpClass), (unsigned)sei->fMask, sei->nShow);
    if (sei->cbSize != sizeof(*sei)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        TRACE("returning FALSE, cbSize %u\n", (unsigned)sei->cbSize);
        return FALSE;
    }
    sei->hProcess = nullptr;
    std::string failure;
    BOOL ok = shell_execute(sei, failure);
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && !failure.empty())
        TRACE("%s\n", failure.c_str());
    remember_failure(ok, failure);
    sei->hInstApp = instance_result(ok, error);
    TRACE("returning %s, error %u, process %p\n", ok ? "TRUE" : "FALSE", (unsigned)error, sei->hProcess);
    if (!ok)
        SetLastError(error);
    return ok;
}
