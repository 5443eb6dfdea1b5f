/* Faults of the image. Linux says what went wrong by a signal, its code and
 * the state of the registers; Windows by an exception code, of which the
 * process dies when no handler takes it. The runner has no structured
 * exception handling to offer an image: every fault ends it, said. */
#include "crash.h"

#include <signal.h>
#include <string.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include "internal/exit_status.h"

extern "C" char __executable_start[], etext[]; /* the runner's own code */

namespace perun {

namespace {

constexpr int no_access = -1, reading = 0, writing = 1, executing = 8;

/* A fault as Windows would report it. */
struct fault_report {
    uint32_t code;    /* the exception's NTSTATUS */
    const char *name; /* as Windows' documentation names it, in lower case */
    uint32_t at;      /* where the faulting instruction is */
    int access;       /* for the two that name an address: reading, writing, executing; or no_access */
    uint32_t address;
};

/* The signal and the state it stopped the program in. */
struct fault_state {
    int signal, si_code;
    uint32_t address; /* si_addr */
    uint32_t eip, esp, trapno, error_code;
};

/* x86's exceptions by vector, as the kernel gives them in trapno. */
constexpr uint32_t trap_overflow = 4, trap_bounds = 5, trap_general_protection = 13;
/* The page fault's error code: a write, an instruction fetch. */
constexpr uint32_t fault_write = 1u << 1, fault_fetch = 1u << 4;

/* Instructions only the kernel may execute, which fault with a general
 * protection fault in a program: Windows reports them as privileged. */
bool privileged(const unsigned char *code)
{
    unsigned op = code[0];
    if (op == 0xf4 || op == 0xfa || op == 0xfb || (op >= 0xe4 && op <= 0xe7) || (op >= 0xec && op <= 0xef) ||
        (op >= 0x6c && op <= 0x6f)) /* hlt, cli, sti, in, out, ins, outs */
        return true;
    if (op != 0x0f)
        return false;
    unsigned second = code[1];
    return second == 0x06 || second == 0x08 || second == 0x09 || (second >= 0x20 && second <= 0x23) || second == 0x30 ||
           second == 0x32; /* clts, invd, wbinvd, mov to and from control and debug registers, wrmsr, rdmsr */
}

/* The arithmetic faults but the divide error, by the signal's code. */
struct floating {
    int si_code;
    uint32_t code;
    const char *name;
};
const floating floating_faults[] = {
    {FPE_INTOVF, 0xC0000095, "integer overflow"},        {FPE_FLTDIV, 0xC000008E, "float divide by zero"},
    {FPE_FLTOVF, 0xC0000091, "float overflow"},          {FPE_FLTUND, 0xC0000093, "float underflow"},
    {FPE_FLTRES, 0xC000008F, "float inexact result"},    {FPE_FLTINV, 0xC0000090, "float invalid operation"},
    {FPE_FLTSUB, 0xC0000090, "float invalid operation"},
};

/* The stack: a fault where there is no page, close to the stack pointer
 * (a push, a call, a probe of a page below it), has run out of it. */
bool stack_overflow(const fault_state &s)
{
    return s.si_code == SEGV_MAPERR && s.address <= s.esp + 4096 && s.address + 65536 >= s.esp;
}

/* What the fault is; read_code gives the instruction bytes at an address
 * where they can be read (false where not). */
fault_report describe_fault(const fault_state &s, bool (*read_code)(uint32_t at, unsigned char *bytes, unsigned n))
{
    fault_report r = {0xC0000005, "access violation", s.eip, no_access, s.address};
    unsigned char code[2];
    switch (s.signal) {
    case SIGSEGV:
        if (s.si_code == SI_KERNEL) {
            /* no page fault: an instruction the program may not execute */
            if (s.trapno == trap_overflow)
                r = {0xC0000095, "integer overflow", s.eip, no_access, 0};
            else if (s.trapno == trap_bounds)
                r = {0xC000008C, "array bounds exceeded", s.eip, no_access, 0};
            else if (s.trapno == trap_general_protection && read_code(s.eip, code, 2) && privileged(code))
                r = {0xC0000096, "privileged instruction", s.eip, no_access, 0};
            else
                r = {0xC0000005, "access violation", s.eip, reading, 0xffffffff};
        } else if (stack_overflow(s)) {
            r = {0xC00000FD, "stack overflow", s.eip, no_access, 0};
        } else {
            r.access = (s.error_code & fault_fetch) || s.address == s.eip ? executing
                       : s.error_code & fault_write                        ? writing
                                                                           : reading;
        }
        break;
    case SIGBUS:
        /* a page of the image's file that is no longer there */
        if (s.si_code == BUS_ADRALN)
            r = {0x80000002, "datatype misalignment", s.eip, no_access, 0};
        else
            r = {0xC0000006, "in-page error", s.eip, s.error_code & fault_write ? writing : reading, s.address};
        break;
    case SIGILL:
        r = s.si_code == ILL_PRVOPC ? fault_report{0xC0000096, "privileged instruction", s.eip, no_access, 0}
                                    : fault_report{0xC000001D, "illegal instruction", s.eip, no_access, 0};
        break;
    case SIGFPE:
        /* the divide error, by zero or of a quotient too large, which x86 does not tell apart */
        r = {0xC0000094, "integer divide by zero", s.eip, no_access, 0};
        for (const floating &f : floating_faults)
            if (f.si_code == s.si_code)
                r = {f.code, f.name, s.eip, no_access, 0};
        break;
    case SIGTRAP:
        if (s.si_code == TRAP_TRACE || s.si_code == TRAP_HWBKPT) {
            r = {0x80000004, "single step", s.eip, no_access, 0};
        } else {
            /* int3 has run: Windows names the instruction itself (0xCC, or CD 03) */
            uint32_t at = s.eip;
            if (read_code(s.eip - 1, code, 1) && code[0] == 0xcc)
                at = s.eip - 1;
            else if (read_code(s.eip - 2, code, 2) && code[0] == 0xcd && code[1] == 0x03)
                at = s.eip - 2;
            r = {0x80000003, "breakpoint", at, no_access, 0};
        }
        break;
    }
    return r;
}

uintptr_t image_start, image_end;
char prefix[1024], module_name[256];
size_t prefix_length, module_length;

/* Code bytes, where the image or the runner hold them (their pages are
 * readable where they execute). */
bool read_known_code(uint32_t at, unsigned char *bytes, unsigned n)
{
    auto inside = [at, n](uintptr_t start, uintptr_t end) { return at >= start && at <= end && end - at >= n; };
    if (!inside(image_start, image_end) &&
        !inside(reinterpret_cast<uintptr_t>(__executable_start), reinterpret_cast<uintptr_t>(etext)))
        return false;
    memcpy(bytes, reinterpret_cast<const void *>((uintptr_t)at), n);
    return true;
}

/* The line, made without the C library's formatting (this is a signal handler). */
struct line {
    char text[1536];
    size_t length = 0;
    void add(const char *s, size_t n)
    {
        if (n > sizeof(text) - length)
            n = sizeof(text) - length;
        memcpy(text + length, s, n);
        length += n;
    }
    void add(const char *s) { add(s, strlen(s)); }
    void hex(uint32_t v)
    {
        char digits[10] = {'0', 'x'};
        for (int i = 0; i < 8; i++)
            digits[2 + i] = "0123456789ABCDEF"[v >> (28 - 4 * i) & 0xf];
        add(digits, sizeof(digits));
    }
};

void on_fault(int signal, siginfo_t *info, void *context)
{
    const greg_t *regs = static_cast<ucontext_t *>(context)->uc_mcontext.gregs;
    fault_state s = {signal,
                     info->si_code,
                     (uint32_t) reinterpret_cast<uintptr_t>(info->si_addr),
                     (uint32_t)regs[REG_EIP],
                     (uint32_t)regs[REG_ESP],
                     (uint32_t)regs[REG_TRAPNO],
                     (uint32_t)regs[REG_ERR]};
    fault_report r = describe_fault(s, read_known_code);
    line l;
    l.add(prefix, prefix_length);
    l.add(r.name);
    l.add(" (");
    l.hex(r.code);
    l.add(") at ");
    l.hex(r.at);
    if (r.at >= image_start && r.at < image_end) {
        l.add(" in ");
        l.add(module_name, module_length);
    } else if (r.at >= reinterpret_cast<uintptr_t>(__executable_start) && r.at < reinterpret_cast<uintptr_t>(etext)) {
        l.add(" in perun"); /* the layer's code, which the image called */
    }
    if (r.access != no_access) {
        l.add(r.access == writing ? ", writing " : r.access == executing ? ", executing " : ", reading ");
        l.hex(r.address);
    }
    l.add("\n");
    ssize_t ignored = write(2, l.text, l.length);
    (void)ignored;
    _exit(kivo::exit_status_of(r.code));
}

} // namespace

void report_faults(const unsigned char *image, uint32_t size, const std::string &image_name, const std::string &module)
{
    image_start = reinterpret_cast<uintptr_t>(image);
    image_end = image_start + size;
    std::string head = "perun: " + image_name + ": ";
    prefix_length = head.size() < sizeof(prefix) ? head.size() : sizeof(prefix);
    memcpy(prefix, head.data(), prefix_length);
    module_length = module.size() < sizeof(module_name) ? module.size() : sizeof(module_name);
    memcpy(module_name, module.data(), module_length);

    static char alternate[64 * 1024];
    stack_t stack = {};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof(alternate);
    sigaltstack(&stack, nullptr);
    struct sigaction sa = {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigfillset(&sa.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP})
        sigaction(signal, &sa, nullptr);
}

} // namespace perun
