/* Carrying out a plan of opening (internal/gio_open.h): every instance is
 * started by the layer itself, so that it is our own child however the plan
 * was made; and the plan's form between the documents helper and us. */
#include "internal/gio_open.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "base/text.h"
#include "internal/exec_check.h"
#include "internal/exepath.h"
#include "internal/process_object.h"
#include "internal/spawn.h"
#include "internal/terminal_app.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

extern char **environ;

namespace kivo {

namespace {

BOOL spawn_instance(const std::string &program, std::vector<std::string> &argv, const std::string &directory,
                    HANDLE *process)
{
    std::vector<char *> args = pointers_to(argv);
    spawn_request req = request_to_run(program, args, directory);
    req.hold = true; /* as CreateProcessW's: tied to us from its first step, if its job asks */
    pid_t pid;
    if (!(*process = start_held_child(req, nullptr, &pid)))
        return FALSE;
    TRACE("started %s, pid %d\n", program.c_str(), (int)pid);
    return TRUE;
}

void put_u32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out += (char)(v >> (8 * i) & 0xff);
}

void put_string(std::string &out, const std::string &s)
{
    put_u32(out, (uint32_t)s.size());
    out += s;
}

struct reader {
    const std::string &bytes;
    size_t at = 0;
    bool ok = true;

    uint32_t u32()
    {
        if (bytes.size() - at < 4) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)(unsigned char)bytes[at + i] << (8 * i);
        at += 4;
        return v;
    }
    std::string string()
    {
        uint32_t n = u32();
        if (!ok || bytes.size() - at < n) {
            ok = false;
            return "";
        }
        at += n;
        return bytes.substr(at - n, n);
    }
};

/* Why an instance's program cannot be executed, in the user's words. */
std::string cannot_execute(int refusal, const std::string &program)
{
    switch (refusal) {
    case ENOENT:
        return access(program.c_str(), F_OK) == 0 ? "the interpreter it names is missing" : "it does not exist";
    case EACCES:
        return "permission denied (it is not executable, or a file system does not let it run)";
    case ENOEXEC:
        return "it is of no format this system runs";
    case E2BIG:
        return "its arguments are longer than the system takes";
    default:
        return strerror(refusal);
    }
}

/* The system's text for an error, as start's own report gives it (the
 * last error kept). */
std::string system_text(DWORD error)
{
    WCHAR *text = nullptr;
    std::string result = "error " + std::to_string(error);
    if (FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<WCHAR *>(&text), 0, nullptr)) {
        result = utf16_to_utf8(reinterpret_cast<const char16_t *>(text));
        LocalFree(text);
    }
    SetLastError(error);
    return result;
}

/* The line of an instance that cannot start: its document, type and application, and why. */
void say_why(open_plan &plan, const planned_instance &instance, const std::string &why)
{
    plan.failure = instance.document + " goes to " + instance.application + " (" + instance.type + "), " + why;
}

/* Whether the instance's program is found, along PATH where it has no slash. */
bool program_is_found(open_plan &plan, const planned_instance &instance, std::string &program)
{
    if (instance.argv.empty() || !find_command(instance.argv[0], program)) {
        const char *name = instance.argv.empty() ? "(none)" : instance.argv[0].c_str();
        WARN("%s is not found\n", name);
        say_why(plan, instance, std::string("whose program ") + name + " is not found along PATH");
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

/* Whether the instance can be started: its program found and executable as
 * the exec would find it, its directory one. */
bool program_can_start(open_plan &plan, const planned_instance &instance, std::string &program)
{
    if (!program_is_found(plan, instance, program))
        return false;
    struct stat st;
    if (!instance.directory.empty() && (stat(instance.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
        say_why(plan, instance, "whose working directory " + instance.directory + " is no directory");
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    std::vector<std::string> words = instance.argv;
    std::vector<char *> args = pointers_to(words);
    exec_outlook outlook = check_exec(program.c_str(), args.data(), environ,
                                      instance.directory.empty() ? nullptr : instance.directory.c_str(),
                                      refusal_said::to_caller);
    if (outlook.refusal) {
        say_why(plan, instance, "whose program " + program + " cannot be executed: " +
                                    (outlook.reason.empty() ? cannot_execute(outlook.refusal, program) : outlook.reason));
        SetLastError(outlook.error);
        return false;
    }
    return true;
}

} // namespace

bool instances_can_start(open_plan &plan)
{
    std::string program;
    for (const planned_instance &instance : plan.instances)
        if (!program_can_start(plan, instance, program))
            return false;
    return true;
}

BOOL carry_out(open_plan &plan, bool want_process, HANDLE *process)
{
    *process = nullptr;
    /* Nothing of it starts when one program cannot: each is looked at before
     * the first starts, and what is wrong said in one line (the start's own
     * check reads the same image again from the reader's memory). */
    size_t n = plan.instances.size();
    std::vector<std::string> programs(n);
    for (size_t i = 0; i < n; i++)
        if (!program_can_start(plan, plan.instances[i], programs[i]))
            return FALSE;

    /* Each waits before its exec until it has its verdict: should one not
     * start after all, those before it end unrun. */
    std::vector<HANDLE> started;
    BOOL ok = TRUE;
    for (size_t i = 0; ok && i < n; i++) {
        const planned_instance &instance = plan.instances[i];
        std::vector<std::string> argv = instance.argv;
        HANDLE h = nullptr;
        if (instance.in_terminal) {
            console_look look;
            look.title = instance.title;
            ok = start_instance(argv, instance.directory, look, &h);
        } else
            ok = spawn_instance(programs[i], argv, instance.directory, &h);
        if (h)
            started.push_back(h);
        else if (!ok) {
            DWORD error = GetLastError();
            std::string program;
            if (program_can_start(plan, instance, program))
                say_why(plan, instance, "which could not be started: " + system_text(error));
            SetLastError(error);
        }
    }
    DWORD error = GetLastError();
    if (!ok)
        for (HANDLE h : started)
            if (process_state *p = process_state_from_handle(h))
                end_unrun(*p);
    if (ok && want_process && !started.empty()) {
        *process = started.size() == 1 ? started[0] : process_group_handle(started);
        if (!*process)
            WARN("no handle for the %u instances, error %u\n", (unsigned)started.size(), (unsigned)GetLastError());
    }
    for (HANDLE h : started)
        if (h != *process)
            CloseHandle(h);
    SetLastError(error);
    return ok;
}

std::string encode_answer(DWORD error, const open_plan &plan)
{
    std::string out;
    put_u32(out, error);
    if (error) {
        put_string(out, plan.failure);
        return out;
    }
    put_u32(out, (uint32_t)plan.instances.size());
    for (const planned_instance &instance : plan.instances) {
        put_u32(out, instance.in_terminal);
        put_string(out, instance.title);
        put_string(out, instance.directory);
        put_u32(out, (uint32_t)instance.first_document);
        put_string(out, instance.document);
        put_string(out, instance.type);
        put_string(out, instance.application);
        put_u32(out, (uint32_t)instance.argv.size());
        for (const std::string &arg : instance.argv)
            put_string(out, arg);
    }
    return out;
}

bool decode_answer(const std::string &bytes, DWORD &error, open_plan &plan)
{
    reader in = {bytes};
    plan.instances.clear();
    plan.failure.clear();
    error = in.u32();
    if (in.ok && error)
        plan.failure = in.string();
    if (!in.ok || error)
        return in.ok && in.at == bytes.size();
    uint32_t count = in.u32();
    /* Every instance takes more than 16 bytes: a count beyond that is no answer. */
    if (!in.ok || count > bytes.size() / 16)
        return false;
    for (uint32_t i = 0; in.ok && i < count; i++) {
        planned_instance instance;
        instance.in_terminal = in.u32() != 0;
        instance.title = in.string();
        instance.directory = in.string();
        instance.first_document = in.u32();
        instance.document = in.string();
        instance.type = in.string();
        instance.application = in.string();
        uint32_t argc = in.u32();
        if (!in.ok || argc > bytes.size() / 4)
            return false;
        for (uint32_t k = 0; in.ok && k < argc; k++)
            instance.argv.push_back(in.string());
        plan.instances.push_back(std::move(instance));
    }
    return in.ok && in.at == bytes.size();
}

std::string shown_name(const std::string &utf8)
{
    std::u16string wide = utf8_to_utf16(utf8);
    return kivo_dbgstr_w(reinterpret_cast<const WCHAR *>(wide.c_str()));
}

BOOL open_with_application(const open_request &request, HANDLE *process, std::string &failure)
{
    *process = nullptr;
    open_plan plan;
    BOOL ok = plan_here(request, plan) && carry_out(plan, request.want_process, process);
    if (!ok) {
        DWORD error = GetLastError();
        failure = plan.failure;
        SetLastError(error);
    }
    return ok;
}

} // namespace kivo
