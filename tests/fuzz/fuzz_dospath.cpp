/* DOS paths, on drives of a private prefix (C: and D:, empty directories, so
 * that no existing name takes part):
 *   a name component's mapping is one-to-one: any bytes -> DOS -> the same
 *   bytes, and DOS units that map -> Unix -> the same units;
 *   DOS -> Unix -> DOS gives the full name back for every name that maps;
 *   Unix -> DOS -> Unix gives the Unix path back, and its DOS form holds no
 *   character a DOS name cannot hold;
 *   the full name of a full name is itself.
 *
 * Input: a mode byte (bit 0: the DOS text is UTF-16 units, two bytes each,
 * else UTF-8; bit 1: drive D:, else C:; bit 2: the drive letter in lower
 * case), then the text. The same bytes, split at '/' and 0x00, are the
 * components of the Unix path. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_input.h"
#include "internal/dospath.h"
#include "internal/dirlist.h"

namespace {

std::string prefix, drive_c, drive_d;

void remove_prefix()
{
    if (!prefix.empty()) {
        unlink((prefix + "/dosdevices/c:").c_str());
        unlink((prefix + "/dosdevices/d:").c_str());
        rmdir((prefix + "/dosdevices").c_str());
        rmdir(drive_c.c_str());
        rmdir(drive_d.c_str());
        rmdir(prefix.c_str());
    }
}

bool is_forbidden(char16_t c) { return c != '\\' && kivo::is_dos_forbidden(c); }

std::u16string strip_trailing_separator(std::u16string s)
{
    if (s.size() > 3 && s.back() == '\\')
        s.pop_back();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kivo-fuzz-dospath-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    char real[PATH_MAX];
    prefix = realpath(tmpl, real) ? real : tmpl;
    drive_c = prefix + "/c";
    drive_d = prefix + "/d";
    if (mkdir((prefix + "/dosdevices").c_str(), 0755) || mkdir(drive_c.c_str(), 0755) ||
        mkdir(drive_d.c_str(), 0755) || symlink(drive_c.c_str(), (prefix + "/dosdevices/c:").c_str()) ||
        symlink(drive_d.c_str(), (prefix + "/dosdevices/d:").c_str()))
        abort();
    setenv("KIVOPREFIX", prefix.c_str(), 1);
    atexit(remove_prefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    uint8_t mode = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    size_t n = size - 1;
    bool on_d = mode & 2;
    const std::string &target = on_d ? drive_d : drive_c;

    /* One component, both ways. */
    std::string raw(bytes, n);
    std::u16string units = kivo::dos_component(raw);
    for (char16_t ch : units)
        FUZZ_CHECK(!kivo::is_dos_forbidden(ch), fuzz::show(units));
    std::string again;
    FUZZ_CHECK(kivo::unix_component(units, again) && again == raw, raw + " -> " + fuzz::show(units) + " -> " + again);

    /* DOS -> Unix -> DOS */
    std::u16string text;
    if (mode & 1)
        for (size_t i = 0; i + 1 < n; i += 2)
            text += (char16_t)((unsigned char)bytes[i] | (unsigned char)bytes[i + 1] << 8);
    else
        text = kivo::utf8_to_utf16(std::string_view(bytes, n));
    if (std::string named; kivo::unix_component(text, named))
        FUZZ_CHECK(kivo::dos_component(named) == text, fuzz::show(text) + " -> " + named);
    if (text.find(u'\0') != std::u16string::npos)
        text.resize(text.find(u'\0'));
    std::u16string dos;
    dos += (char16_t)((on_d ? 'D' : 'C') + (mode & 4 ? 'a' - 'A' : 0));
    dos += u":\\";
    dos += text;

    std::u16string full;
    if (kivo::full_dos_name(dos, full)) {
        std::u16string again;
        FUZZ_CHECK(kivo::full_dos_name(full, again) && again == full, fuzz::show(full) + " -> " + fuzz::show(again));
        /* A trailing separator is no part of the name (and keeps the dots and
         * spaces that would end it otherwise). */
        std::string unix_path;
        if (kivo::dos_to_unix(full, unix_path)) {
            FUZZ_CHECK(unix_path.compare(0, target.size(), target) == 0, unix_path);
            std::u16string back = kivo::unix_to_dos(unix_path);
            FUZZ_CHECK(back == strip_trailing_separator(full),
                       fuzz::show(full) + " -> " + unix_path + " -> " + fuzz::show(back));
        }
    }

    /* Unix -> DOS -> Unix */
    std::vector<std::string> comps;
    size_t start = 0;
    for (size_t i = 0; i <= n; i++) {
        if (i == n || bytes[i] == '/' || bytes[i] == 0) {
            std::string c(bytes + start, i - start);
            if (!c.empty() && c != "." && c != "..")
                comps.push_back(c);
            start = i + 1;
        }
    }
    /* A last component ending in a dot or a space names the file without them
     * in DOS form, as on Windows: outside the round trip of full names. */
    if (!comps.empty() && (comps.back().back() == '.' || comps.back().back() == ' '))
        return 0;
    std::string unix_path = target;
    for (auto &c : comps)
        unix_path += "/" + c;
    std::u16string d = kivo::unix_to_dos(unix_path);
    std::u16string head = on_d ? u"D:\\" : u"C:\\";
    FUZZ_CHECK(d.compare(0, 3, head) == 0, fuzz::show(d));
    for (size_t i = 2; i < d.size(); i++)
        FUZZ_CHECK(!is_forbidden(d[i]), unix_path + " -> " + fuzz::show(d));
    std::string back;
    FUZZ_CHECK(kivo::dos_to_unix(d, back), unix_path + " -> " + fuzz::show(d) + " does not map");
    FUZZ_CHECK(back == unix_path, unix_path + " -> " + fuzz::show(d) + " -> " + back);
    return 0;
}
