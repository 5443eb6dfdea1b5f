/* The names in a directory as DOS names see them: cached listings, looked up
 * without case, and FindFirstFileW's wildcards. A name's DOS form is the one
 * dos_component gives (dosname.h). */
#ifndef KIVO_INTERNAL_DIRLIST_H
#define KIVO_INTERNAL_DIRLIST_H

#include <stdint.h>

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <windows.h>

#include "internal/dosname.h"

namespace kivo {

/* One directory as read from the file system: the name fields of the
 * platform's records (platform/platform.h) kept as they came, with where each
 * is, its length and the folded first byte of its name beside them. A name's
 * DOS form is folded as it is compared. */
struct dir_listing {
    dir_listing() = default;
    dir_listing(const dir_listing &) = delete;
    dir_listing &operator=(const dir_listing &) = delete;
    ~dir_listing();

    char *buf = nullptr;       /* the name fields; names are NUL-terminated in place */
    uint32_t *offs = nullptr;  /* where each name starts in buf */
    uint16_t *sizes = nullptr; /* the length of its field (terminator and padding included) */
    uint8_t *leads = nullptr;  /* the first byte of its name, folded (see dirlist.cpp) */
    size_t count = 0, room = 0;

    size_t size() const { return count; }
    std::string_view name(size_t i) const;
    /* The index of the first entry from the given one on that matches a folded
     * wildcard pattern, or -1. */
    long next_match(size_t from, std::u16string_view folded_pattern) const;
    /* The index of the first entry whose folded DOS name is key, or -1. */
    long find(std::u16string_view folded_key) const;
};

/* The listing of a Unix directory, read once and reused while the directory's
 * inode and change times stay the same. st, when given, receives its stat.
 * NULL with errno set when it cannot be read. */
std::shared_ptr<const dir_listing> directory_listing(const std::string &dir, struct stat *st = nullptr);

/* The listing of dir if one is kept and still the directory's (one look at
 * its status), else NULL: nothing is read. */
std::shared_ptr<const dir_listing> kept_directory_listing(const std::string &dir);

/* Drops the kept listing of dir if it is this one (a wildcard probe found
 * nothing in it): a search does not ask that directory again, so memory need
 * not grow with every directory it reads. */
void forget_directory_listing(const std::string &dir, const dir_listing *listing);

/* Folds a DOS name or pattern the way listing keys are folded. */
std::u16string fold_name(std::u16string_view name);

/* * any run and ? one character, over the whole of a name of folded units:
 * backtracking to the last * alone is enough for these two. */
template <class Name> bool plain_wildcard_match_on(std::u16string_view pattern, const Name &name)
{
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    for (;;) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
            continue;
        }
        if (n == name.size()) {
            if (p == pattern.size())
                return true;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            p++;
            n++;
            continue;
        }
        /* Let the last * take one more character, if there is one. */
        if (star == std::u16string_view::npos || mark == name.size())
            return false;
        p = star + 1;
        n = ++mark;
    }
}

/* FindFirstFileW's wildcards on folded text: * any run, ? one character, and a
 * '.' followed only by * and ? also matches the end of the name (tool.* matches
 * tool): then what stands before it matches the whole name. (Within one scan
 * that needs more than the last * to backtrack to: *.*? matches "a." only with
 * the first * taking "a.".) Name gives folded units through size() and operator[]. */
template <class Name> bool wildcard_match_on(std::u16string_view pattern, const Name &name)
{
    if (plain_wildcard_match_on(pattern, name))
        return true;
    size_t dot = pattern.find_last_not_of(u"*?");
    return dot != std::u16string_view::npos && pattern[dot] == '.' &&
           plain_wildcard_match_on(pattern.substr(0, dot), name);
}

/* The same on names in any case. */
bool wildcard_match(std::u16string_view pattern, std::u16string_view name);

} // namespace kivo

#endif
