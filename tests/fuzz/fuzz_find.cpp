/* FindFirstFileW / FindNextFileW on a real directory of a private drive: for
 * any pattern of * and ? and any set of Unix names, the names found are
 * exactly the DOS forms (with . and ..) that a model of the wildcard rules
 * matches, without case: * any run, ? one character, and a '.' followed only
 * by * and ? also matches the end of a name.
 *
 * Input: the pattern (UTF-8), then the Unix names of the files, separated by
 * 0x00 bytes. */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "fuzz_input.h"
#include "internal/dirlist.h"

namespace {

std::string prefix, drive;
unsigned long serial;

/* The wildcard rules on folded text, by dynamic programming. */
bool model_match(std::u16string_view p, std::u16string_view n)
{
    /* ok[i][j]: p[i..] matches n[j..] */
    std::vector<std::vector<char>> ok(p.size() + 1, std::vector<char>(n.size() + 1, 0));
    for (size_t i = p.size() + 1; i-- > 0;)
        for (size_t j = n.size() + 1; j-- > 0;) {
            bool r;
            if (i == p.size())
                r = j == n.size();
            else if (p[i] == '*')
                r = ok[i + 1][j] || (j < n.size() && ok[i][j + 1]);
            else if (j == n.size())
                r = p[i] == '.' && p.find_first_not_of(u"*?", i + 1) == std::u16string_view::npos;
            else
                r = (p[i] == '?' || p[i] == n[j]) && ok[i + 1][j + 1];
            ok[i][j] = r;
        }
    return ok[0][0];
}

void remove_prefix()
{
    if (!prefix.empty()) {
        std::string cmd = "rm -rf '" + prefix + "'";
        int ignored = system(cmd.c_str());
        (void)ignored;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kivo-fuzz-find-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    char real[PATH_MAX];
    prefix = realpath(tmpl, real) ? real : tmpl;
    drive = prefix + "/c";
    if (mkdir((prefix + "/dosdevices").c_str(), 0755) || mkdir(drive.c_str(), 0755) ||
        symlink(drive.c_str(), (prefix + "/dosdevices/c:").c_str()))
        abort();
    setenv("KIVOPREFIX", prefix.c_str(), 1);
    atexit(remove_prefix);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    size_t end = strnlen(bytes, size);
    std::u16string pattern = kivo::utf8_to_utf16(std::string_view(bytes, end));
    if (pattern.empty() || pattern.size() > 64 || pattern.find_first_of(u"\\/\"<>|:") != std::u16string::npos)
        return 0;

    std::set<std::string> names;
    for (size_t start = end + 1; start < size && names.size() < 16;) {
        size_t len = strnlen(bytes + start, size - start);
        std::string name(bytes + start, len);
        start += len + 1;
        if (!name.empty() && name.size() <= 100 && name != "." && name != ".." &&
            name.find('/') == std::string::npos)
            names.insert(name);
    }

    /* a directory never seen before, so that no listing of an earlier input serves */
    std::string dirname = std::to_string(++serial);
    std::string dir = drive + "/" + dirname;
    if (mkdir(dir.c_str(), 0755))
        abort();
    for (auto &n : names) {
        int fd = open((dir + "/" + n).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0)
            abort();
        close(fd);
    }

    std::multiset<std::u16string> want, got;
    std::u16string folded = kivo::fold_name(pattern);
    std::vector<std::u16string> all = {u".", u".."};
    for (auto &n : names)
        all.push_back(kivo::dos_component(n));
    for (auto &d : all)
        if (model_match(folded, kivo::fold_name(d)))
            want.insert(d);

    std::u16string query = u"C:\\" + kivo::utf8_to_utf16(dirname) + u"\\" + pattern;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(query.c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do
            got.insert(fd.cFileName);
        while (FindNextFileW(h, &fd));
        FUZZ_CHECK(GetLastError() == ERROR_NO_MORE_FILES, std::to_string(GetLastError()));
        FindClose(h);
    } else {
        FUZZ_CHECK(GetLastError() == ERROR_FILE_NOT_FOUND, fuzz::show(query) + ": error " + std::to_string(GetLastError()));
    }

    std::string listing;
    for (auto &d : all)
        listing += " [" + fuzz::show(d) + "]";
    std::string found, wanted;
    for (auto &d : got)
        found += " [" + fuzz::show(d) + "]";
    for (auto &d : want)
        wanted += " [" + fuzz::show(d) + "]";
    FUZZ_CHECK(got == want, fuzz::show(pattern) + " in" + listing + " found" + found + ", the rules give" + wanted);

    for (auto &n : names)
        unlink((dir + "/" + n).c_str());
    rmdir(dir.c_str());
    return 0;
}
