/* Carrying out a plan of opening (internal/gio_open.h): every instance is
 * started by the layer itself, so that it is our own child however the plan
 * was made; and the plan's form between the documents helper and us. */
#include "internal/gio_open.h"

#include <stdint.h>
#include <unistd.h>

#include "internal/exepath.h"
#include "internal/process_object.h"
#include "internal/spawn.h"
#include "internal/terminal_app.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);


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

} // namespace

BOOL carry_out(const open_plan &plan, bool want_process, HANDLE *process)
{
    *process = nullptr;
    /* Nothing of it starts when one program is missing. */
    std::vector<std::string> programs(plan.instances.size());
    for (size_t i = 0; i < plan.instances.size(); i++) {
        const planned_instance &instance = plan.instances[i];
        if (instance.argv.empty() || !find_command(instance.argv[0], programs[i])) {
            WARN("%s is not found\n", instance.argv.empty() ? "(no program)" : instance.argv[0].c_str());
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
    }

    std::vector<HANDLE> started;
    BOOL ok = TRUE;
    for (size_t i = 0; ok && i < plan.instances.size(); i++) {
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
    }
    DWORD error = GetLastError();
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
    if (error)
        return out;
    put_u32(out, (uint32_t)plan.instances.size());
    for (const planned_instance &instance : plan.instances) {
        put_u32(out, instance.in_terminal);
        put_string(out, instance.title);
        put_string(out, instance.directory);
        put_u32(out, (uint32_t)instance.first_document);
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
    error = in.u32();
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
        uint32_t argc = in.u32();
        if (!in.ok || argc > bytes.size() / 4)
            return false;
        for (uint32_t k = 0; in.ok && k < argc; k++)
            instance.argv.push_back(in.string());
        plan.instances.push_back(std::move(instance));
    }
    return in.ok && in.at == bytes.size();
}

BOOL open_with_application(const open_request &request, HANDLE *process)
{
    *process = nullptr;
    open_plan plan;
    if (!plan_here(request, plan))
        return FALSE;
    return carry_out(plan, request.want_process, process);
}

} // namespace kivo
