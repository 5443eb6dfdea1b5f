/* KIVODEBUG: whatever the value, the switch table stays sorted, without
 * duplicates, within a capacity of 0 or 16 * 2^k, with no entry named "all" or
 * empty; and it holds exactly what a model of the switch rules gives, as do
 * the flags that a channel then gets.
 *
 * Input: the value of KIVODEBUG (up to the first 0x00 byte). */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>

#include "fuzz_input.h"
#include "kivo/debug_internal.h"

namespace {

struct model {
    std::map<std::string, unsigned char> entries; /* std::string orders bytes as strcmp does */
    unsigned char default_flags = 0x03;
};

model parse(const std::string &value)
{
    static const char *const classes[] = {"fixme", "err", "warn", "trace"};
    model m;
    size_t start = 0;
    for (;;) {
        size_t comma = value.find(',', start);
        std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t op = item.find_first_of("+-");
        unsigned char set = 0, clear = 0;
        bool ok = true;
        if (op != std::string::npos && op > 0) {
            ok = false;
            for (int c = 0; c < 4; c++)
                if (item.compare(0, op, classes[c]) == 0) {
                    ok = true;
                    (item[op] == '+' ? set : clear) = (unsigned char)(1 << c);
                }
        } else {
            op = 0;
            (item[0] == '-' ? clear : set) = 0xff;
        }
        if (ok) {
            std::string name = item.substr(op + (item[op] == '+' || item[op] == '-' ? 1 : 0));
            if (name == "all")
                m.default_flags = (unsigned char)((m.default_flags & ~clear) | set);
            else if (!name.empty() && name.size() <= 14) {
                auto it = m.entries.find(name);
                unsigned char base = it == m.entries.end() ? m.default_flags : it->second;
                m.entries[name] = (unsigned char)((base & ~clear) | set);
            }
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return m;
}

unsigned char lookup(__kivo_debug_channel &channel) { return __kivo_dbg_get_channel_flags(&channel); }

__kivo_debug_channel channel_named(const std::string &name)
{
    __kivo_debug_channel ch = {0xff, {}};
    memcpy(ch.name, name.data(), name.size());
    return ch;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    /* one buffer in the environment for good: setenv would keep every old value */
    static char variable[16 + 65536] = "KIVODEBUG=";
    static bool put = (putenv(variable), true);
    (void)put;
    std::string value(reinterpret_cast<const char *>(data),
                      strnlen(reinterpret_cast<const char *>(data), std::min(size, (size_t)65535)));
    memcpy(variable + 10, value.c_str(), value.size() + 1);
    kivo_debug_reset_for_tests();

    __kivo_debug_channel probe = channel_named("start");
    lookup(probe); /* the first lookup reads the switches */

    kivo_debug_state st;
    kivo_debug_state_for_tests(&st);
    model m = parse(value);

    FUZZ_CHECK(st.nb_options >= 0 && st.nb_options <= st.options_size, std::to_string(st.nb_options));
    bool power = st.options_size == 0 || (st.options_size >= 16 && st.options_size % 16 == 0 &&
                                          ((st.options_size / 16) & (st.options_size / 16 - 1)) == 0);
    FUZZ_CHECK(power, std::to_string(st.options_size));
    /* it grows only when full, so it is the smallest such size that holds the entries */
    FUZZ_CHECK(st.options_size == 0 || st.options_size == 16 || st.nb_options > st.options_size / 2,
               std::to_string(st.nb_options) + " in " + std::to_string(st.options_size));
    for (int i = 0; i < st.nb_options; i++) {
        const char *name = st.options[i].name;
        FUZZ_CHECK(memchr(name, 0, sizeof(st.options[i].name)), "unterminated name");
        FUZZ_CHECK(*name && strcmp(name, "all"), name);
        if (i)
            FUZZ_CHECK(strcmp(st.options[i - 1].name, name) < 0, std::string(st.options[i - 1].name) + " / " + name);
    }

    FUZZ_CHECK(st.default_flags == m.default_flags,
               std::to_string(st.default_flags) + " for " + std::to_string(m.default_flags));
    FUZZ_CHECK((size_t)st.nb_options == m.entries.size(),
               std::to_string(st.nb_options) + " entries for " + std::to_string(m.entries.size()));
    int i = 0;
    for (auto &[name, flags] : m.entries) {
        FUZZ_CHECK(name == st.options[i].name && flags == st.options[i].flags, name);
        i++;
    }

    /* What channels get: a switched channel its entry (its record stays 0xff),
     * any other the default (written into its record). */
    for (auto &[name, flags] : m.entries) {
        __kivo_debug_channel ch = channel_named(name);
        FUZZ_CHECK(lookup(ch) == flags && ch.flags == 0xff, name);
    }
    std::string other = "~";
    while (m.entries.count(other) && other.size() < 14)
        other += '~';
    if (!m.entries.count(other)) {
        __kivo_debug_channel ch = channel_named(other);
        FUZZ_CHECK(lookup(ch) == m.default_flags && ch.flags == m.default_flags, other);
    }
    return 0;
}
