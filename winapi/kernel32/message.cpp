/* FormatMessageW over the layer's message table, with inserts, and the local
 * heap that returns its buffers. */
#include <stdlib.h>
#include <string.h>

#include "base/format.h"
#include "internal/relay.h"

// Turns a message template into finished text and manages the heap blocks that carry it.
// FormatMessageW takes the template from the caller's string or from the sorted message table,
// then expand copies it piece by piece into a growing buffer. Numbered inserts go through
// format_insert, which drives kivo::format with arguments drawn through insert_source from one
// insert_args shared by the whole message. That shared record matters: which argument a * takes
// depends on the inserts before it. The buffer grows with realloc, so its block can be handed to
// the caller and released with LocalFree.
KIVO_DEFAULT_DEBUG_CHANNEL(message);

// The one LocalAlloc flag that changes anything here; other bits are ignored.
#define LMEM_ZEROINIT 0x0040

namespace {

// The text is a template, so it may hold inserts: code 193 has %1, and asking for it without
// Arguments fails unless FORMAT_MESSAGE_IGNORE_INSERTS is given.
struct message {
    DWORD code;
    const char16_t *text;
};

/* Sorted by code. The texts end without a line break. */
const message messages[] = {
    {0, u"The operation completed successfully."},
    {1, u"Invalid function."},
    {2, u"File not found."},
    {3, u"Path not found."},
    {4, u"Too many open files."},
    {5, u"Access denied."},
    {6, u"Invalid handle."},
    {8, u"Not enough memory."},
    {10, u"The environment is invalid."},
    {11, u"The program has an invalid format."},
    {13, u"The data is invalid."},
    {14, u"Not enough memory."},
    {17, u"The file cannot be moved to a different disk drive."},
    {18, u"There are no more files."},
    {19, u"The media is write protected."},
    {24, u"The length is incorrect."},
    {29, u"The device cannot be written to."},
    {30, u"The device cannot be read from."},
    {31, u"A device attached to the system is not working."},
    {32, u"The file is in use by another process."},
    {39, u"The disk is full."},
    {50, u"The request is not supported."},
    {80, u"The file exists."},
    {87, u"Invalid parameter."},
    {109, u"The pipe has been ended."},
    {111, u"The file name is too long."},
    {112, u"Not enough space on the disk."},
    {120, u"This function is not supported on this system."},
    {122, u"The buffer is too small."},
    {123, u"The file name, directory name, or volume label syntax is incorrect."},
    {126, u"Module not found."},
    {127, u"Procedure not found."},
    {131, u"The file pointer cannot be moved before the beginning of the file."},
    {132, u"The file pointer cannot be set on this device or file."},
    {145, u"The directory is not empty."},
    {170, u"The resource is in use."},
    {183, u"The file or object already exists."},
    {193, u"Bad EXE format for %1."},
    {203, u"Environment variable not found."},
    {206, u"The file name or extension is too long."},
    {216, u"The image file %1 is valid, but is for a machine type other than the current machine."},
    {267, u"The directory name is invalid."},
    {313, u"The operation is not allowed on a system file."},
    {317, u"No message text exists for message number 0x%1."},
    {995, u"The I/O operation was aborted."},
    {998, u"Invalid access to memory location."},
    {1004, u"Invalid flags."},
    {1113, u"No mapping for the Unicode character exists in the target code page."},
    {1155, u"No application is associated with the specified file for this operation."},
    {1156, u"An error occurred in sending the command to the application."},
    {1157, u"A library file needed to run this application was not found."},
    {1168, u"Element not found."},
    {1314, u"A required privilege is not held by the client."},
    {1460, u"The operation timed out."},
    {1812, u"The image file has no resource section."},
    {1813, u"The resource type was not found in the image file."},
    {1814, u"The resource name was not found in the image file."},
    {1921, u"The name of the file cannot be resolved by the system."},
    /* the layer's own codes (bit 29), of the console route */
    {0x20000001, u"No terminal is available to run the program in."},
    {0x20000002, u"The terminal window did not start the program."},
    /* of the PE route */
    {0x20000003, u"%1 is a Windows program, and the PE runner that runs it (perun) is missing: install the 32-bit "
                 u"compiler (Debian: g++-multilib; tools/install-deps.sh installs it) and build start again."},
};

// Binary search over the half-open range lo to hi, so a new entry must go in at its place by code
// or lookups will miss it. A code in a gap, such as 7 between 6 and 8, ends with lo equal to hi
// and gives null.
const char16_t *find_message(DWORD code)
{
    size_t lo = 0, hi = sizeof(messages) / sizeof(messages[0]);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (messages[mid].code == code)
            return messages[mid].text;
        if (messages[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return nullptr;
}

/* A growing output, allocated like LocalAlloc so that it can be handed out. */
struct buffer {
    WCHAR *data = nullptr;
    size_t len = 0, cap = 0;
    // Sticky: once an allocation fails, expand stops its loop and FormatMessageW reports the lack
    // of memory, so put need not return a result.
    bool failed = false;

    // Makes room for more characters beyond len, counted in WCHARs and not bytes. Capacity starts
    // at 128 and doubles: with len 100, cap 128 and more 200, it goes to 256 and then 512.
    bool reserve(size_t more)
    {
        if (len + more <= cap)
            return true;
        size_t grown = cap ? cap * 2 : 128;
        while (grown < len + more)
            grown *= 2;
        // On failure realloc leaves the old block alone, and data still points to it, so
        // FormatMessageW can free it.
        void *mem = realloc(data, grown * sizeof(WCHAR));
        if (!mem) {
            failed = true;
            return false;
        }
        data = static_cast<WCHAR *>(mem);
        cap = grown;
        return true;
    }
    void put(const WCHAR *s, size_t n)
    {
        if (!reserve(n))
            return;
        memcpy(data + len, s, n * sizeof(WCHAR));
        len += n;
    }
    void put(WCHAR c) { put(&c, 1); }
};

/* The inserts' arguments: FormatMessageW's DWORD_PTR array, or a va_list read
 * in order and remembered, so that an insert may be used more than once. */
struct insert_args {
    const DWORD_PTR *array = nullptr;
    va_list *list = nullptr;
    // One slot for each number an insert can have, since expand reads at most two digits.
    ULONG_PTR seen[99];
    int fetched = 0; /* from the va_list */
    int last = 0;    /* the highest argument number used */

    // Numbers outside 1 to 99 yield 0 and leave last as it was. An array is indexed directly, so
    // the caller must supply an entry for the highest number used.
    ULONG_PTR get(int nr)
    {
        if (nr < 1 || nr > 99)
            return 0;
        if (nr > last)
            last = nr;
        if (array)
            return array[nr - 1];
        // A va_list can only be read forwards, so %3 coming first reads arguments 1, 2 and 3; a
        // later %1 is then served from seen.
        while (fetched < nr)
            seen[fetched++] = va_arg(*list, ULONG_PTR);
        return seen[nr - 1];
    }
};

/* The arguments of one %n!fmt! insert: argument n, then the following ones for
 * each * of the format. */
struct insert_source final : kivo::format_args {
    insert_source(insert_args &a, int first) : args(a), next(first) {}
    ULONG_PTR take()
    {
        ULONG_PTR v = args.get(next);
        // Goes on after the highest argument used so far in the message, not simply after the
        // previous one. If %3 has been used, %1!*d! takes argument 1 as the width and argument 4
        // as the value.
        next = args.last + 1;
        return v;
    }
    long long next_integer(int bytes) override
    {
        ULONG_PTR v = take();
        // Below 8 bytes only the low 32 bits count, sign-extended: 0xffffffff becomes -1.
        return bytes == 8 ? (long long)v : (long long)(int)(unsigned)v;
    }
    const void *next_pointer() override { return reinterpret_cast<const void *>(take()); }
    double next_double() override { return (double)take(); } /* inserts have no floating point */
    long double next_long_double() override { return (long double)take(); }
    insert_args &args;
    int next;
};

// Formats into a stack array first and, if the result is longer, again straight into the output.
// False means a bad format only; lack of memory returns true with out.failed set, so that the
// caller does not report it as an invalid parameter.
bool format_insert(buffer &out, const char16_t *fmt, insert_args &args, int nr)
{
    char16_t small[256];
    int last = args.last;
    insert_source source(args, nr);
    long long n = kivo::format(small, sizeof(small) / sizeof(small[0]), fmt, source, true);
    if (n < 0)
        return false;
    // A result of exactly 256 characters still counts as whole, because put copies by length and
    // needs no terminator.
    if ((size_t)n <= sizeof(small) / sizeof(small[0])) {
        out.put(small, (size_t)n);
        return true;
    }
    if (!out.reserve((size_t)n + 1))
        return true; /* out.failed is set */
    // The first pass moved last on, so it is put back for the second pass to pick the same
    // arguments. For %1!*s! as the first insert, the passes would otherwise take 1 and 2, then 1
    // and 3.
    args.last = last;
    insert_source again(args, nr);
    kivo::format(out.data + out.len, (size_t)n, fmt, again, true);
    out.len += (size_t)n;
    return true;
}

/* Expands the message. False with the last error set on a bad insert. */
bool expand(buffer &out, const WCHAR *src, DWORD flags, insert_args *args)
{
    bool ignore_inserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    // Only the full mask joins lines; any other width leaves the line breaks of the source as they
    // are. A %n still writes a line break either way.
    bool join_lines = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == FORMAT_MESSAGE_MAX_WIDTH_MASK;
    const WCHAR *p = src;
    while (*p && !out.failed) {
        if (join_lines && (*p == '\r' || *p == '\n')) {
            // A CR LF pair gives one space, not two.
            if (p[0] == '\r' && p[1] == '\n')
                p++;
            p++;
            out.put(u' ');
            continue;
        }
        if (*p != '%') {
            const WCHAR *q = p;
            while (*q && *q != '%' && !(join_lines && (*q == '\r' || *q == '\n')))
                q++;
            out.put(p, (size_t)(q - p));
            p = q;
            continue;
        }
        const WCHAR *start = p++;
        if (*p >= '1' && *p <= '9') {
            int nr = *p++ - '0';
            // A second digit always belongs to the number: %10 is argument 10, and %100 is
            // argument 10 followed by a literal 0.
            if (*p >= '0' && *p <= '9')
                nr = nr * 10 + (*p++ - '0');
            const WCHAR *fmt_begin = nullptr, *fmt_end = nullptr;
            if (*p == '!') {
                fmt_begin = p + 1;
                fmt_end = fmt_begin;
                while (*fmt_end && *fmt_end != '!')
                    fmt_end++;
                if (!*fmt_end) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return false;
                }
                p = fmt_end + 1;
            }
            // The insert is copied as written, with its !fmt! part. The other escapes, such as %n
            // and %t, are still expanded.
            if (ignore_inserts) {
                out.put(start, (size_t)(p - start));
                continue;
            }
            if (!args) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            char16_t fmt[64];
            size_t len = fmt_begin ? (size_t)(fmt_end - fmt_begin) : 1;
            // Two places go to the % and the terminator, which leaves 62 characters for the
            // format. An empty one, as in %1!!, is refused.
            if (len + 2 > sizeof(fmt) / sizeof(fmt[0]) || len == 0) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            // Rebuilds a printf-style format: %1!08x! becomes %08x, and a plain %1 becomes %s.
            fmt[0] = '%';
            if (fmt_begin)
                memcpy(fmt + 1, fmt_begin, len * sizeof(WCHAR));
            else
                fmt[1] = 's';
            fmt[len + 1] = 0;
            if (!format_insert(out, fmt, *args, nr)) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return false;
            }
            continue;
        }
        switch (*p) {
        // Returns before the p++ below, which would step past the terminator.
        case 0: return true; /* a lone % at the end */
        case '0': return true; /* end of the message, without a line break */
        case 'n': out.put(u"\r\n", 2); break;
        case 'r': out.put(u'\r'); break;
        case 't': out.put(u'\t'); break;
        default: out.put(*p); break; /* %% % . ! and the rest: the character itself */
        }
        p++;
    }
    return true;
}

} // namespace

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
    // A request for zero bytes still gets a block of its own, so null means failure only.
    if (!uBytes)
        uBytes = 1;
    void *mem = (uFlags & LMEM_ZEROINIT) ? calloc(1, uBytes) : malloc(uBytes);
    if (!mem)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return mem;
}

// NULL is the success result; freeing a null handle does nothing.
extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
    free(hMem);
    return NULL;
}

extern "C" DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
    DWORD ret = 0;
    const WCHAR *src = nullptr;
    buffer out;
    insert_args args;
    insert_args *use_args = nullptr;

    if (Arguments) {
        use_args = &args;
        if (dwFlags & FORMAT_MESSAGE_ARGUMENT_ARRAY)
            args.array = reinterpret_cast<const DWORD_PTR *>(Arguments);
        else
            args.list = Arguments;
    }

    // Applies to FORMAT_MESSAGE_ALLOCATE_BUFFER too, where lpBuffer is the address of the pointer
    // to fill in. In the chain below a string source wins over the system table when both flags
    // are set.
    if (!lpBuffer)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (dwFlags & FORMAT_MESSAGE_FROM_STRING) {
        if (!(src = static_cast<const WCHAR *>(lpSource)))
            SetLastError(ERROR_INVALID_PARAMETER);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_SYSTEM) {
        // 0x80070005 is looked up as 5, "Access denied."
        DWORD code = (dwMessageId & 0xffff0000) == 0x80070000 ? dwMessageId & 0xffff : dwMessageId; /* HRESULT_FROM_WIN32 */
        if (!(src = find_message(code)))
            SetLastError(ERROR_MR_MID_NOT_FOUND);
    } else if (dwFlags & FORMAT_MESSAGE_FROM_HMODULE)
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND); /* the modules have no message tables */
    else
        SetLastError(ERROR_INVALID_PARAMETER);

    if (src && expand(out, src, dwFlags, use_args)) {
        // Room for the terminator; it also ensures that data is not null when the message is
        // empty.
        if (out.failed || !out.reserve(1))
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else {
            out.data[out.len] = 0;
            if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
                // When allocating, nSize is a minimum size in characters: with a text of 14 and
                // nSize 500, this asks for 486 more.
                if (nSize > out.len + 1)
                    out.reserve(nSize - out.len);
                if (!out.failed) {
                    *reinterpret_cast<LPWSTR *>(lpBuffer) = out.data;
                    // The caller owns the block now; clearing data keeps the free below from
                    // releasing it.
                    out.data = nullptr;
                    ret = (DWORD)out.len;
                } else
                    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            } else if (out.len + 1 > nSize)
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
            else {
                memcpy(lpBuffer, out.data, (out.len + 1) * sizeof(WCHAR));
                ret = (DWORD)out.len;
            }
        }
    }
    // buffer has no destructor, so every path must come through here.
    free(out.data);
    RELAY("(%#x, %p, %u, %#x, %p, %u, %p) -> %u\n", (unsigned)dwFlags, lpSource, (unsigned)dwMessageId,
          (unsigned)dwLanguageId, lpBuffer, (unsigned)nSize, Arguments, (unsigned)ret);
    return ret;
}
