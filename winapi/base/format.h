/* The Windows printf grammar, shared by the runtime's formatters (ucrtbase),
 * ntdll's _vsnprintf and the inserts of FormatMessageW. */
#ifndef KIVO_BASE_FORMAT_H
#define KIVO_BASE_FORMAT_H

#include <stdarg.h>
#include <stddef.h>

namespace kivo {

/* Where the arguments come from: a va_list, or FormatMessageW's insert array. */
struct format_args {
    /* An integer argument of the given size in bytes (1, 2 and 4 are read as int, 8 as long long). */
    virtual long long next_integer(int bytes) = 0;
    virtual const void *next_pointer() = 0;
    virtual double next_double() = 0;
    virtual long double next_long_double() = 0;

protected:
    ~format_args() = default;
};

struct va_format_args final : format_args {
    explicit va_format_args(va_list *list) : ap(list) {}
    long long next_integer(int bytes) override { return bytes == 8 ? va_arg(*ap, long long) : va_arg(*ap, int); }
    const void *next_pointer() override { return va_arg(*ap, const void *); }
    double next_double() override { return va_arg(*ap, double); }
    long double next_long_double() override { return va_arg(*ap, long double); }
    va_list *ap;
};

/* Formats into out (at most cap units, no terminator added) and returns the
 * length of the whole output, or -1 for a format the runtime refuses (an
 * unknown conversion, %n). legacy_wide: in a wide format %s/%c are wide and
 * %S/%C narrow; without it, the reverse (ISO). In a narrow format %s is always
 * narrow and %S wide. Wide text in narrow output is written as UTF-8, narrow
 * text in wide output is read as UTF-8. */
long long format(char *out, size_t cap, const char *fmt, format_args &args);
long long format(char16_t *out, size_t cap, const char16_t *fmt, format_args &args, bool legacy_wide);

} // namespace kivo

#endif
