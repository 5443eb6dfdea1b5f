/* Directory listings, read once per process and reused while the directory is
 * unchanged, so that case-insensitive lookups and wildcard probes in one
 * directory cost one scan. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include "internal/paths.h"
#include "internal/text.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

struct cached_listing {
    dev_t dev;
    ino_t ino;
    struct timespec mtime, ctime;
    std::shared_ptr<const dir_listing> listing;
};

/* Past this many directories the cache starts afresh. */
constexpr size_t max_cached_directories = 1024;

std::mutex cache_lock;
std::unordered_map<std::string, cached_listing> cache;

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* Folding of ASCII, looked up rather than called, and which bytes make a
 * plain name: every name of a scan goes through them. */
struct ascii_tables {
    char16_t fold[128];
    bool plain[256];
    ascii_tables()
    {
        for (int c = 0; c < 128; c++)
            fold[c] = fold_case(char16_t(c));
        for (int c = 0; c < 256; c++)
            plain[c] = c < 0x80 && !strchr("\"*:<>?|\\", c);
    }
};

const ascii_tables &ascii()
{
    static const ascii_tables t;
    return t;
}

inline char16_t fold_unit(char16_t c, const ascii_tables &t) { return c < 128 ? t.fold[c] : fold_case(c); }

bool is_dos_forbidden(char16_t c) { return c < 0x80 && !ascii().plain[c]; }

/* A plain name seen as its folded DOS form. */
struct plain_key {
    const unsigned char *s;
    size_t n;
    const char16_t *fold;
    size_t size() const { return n; }
    char16_t operator[](size_t i) const { return fold[s[i]]; }
};

void add_entry(dir_listing &l, const char *name, const ascii_tables &t)
{
    dir_listing::entry e;
    size_t len = 0;
    bool plain = true;
    for (; name[len]; len++)
        plain &= t.plain[(unsigned char)name[len]];
    e.name_off = (uint32_t)l.names.size();
    e.name_len = (uint32_t)len;
    l.names.append(name, len);
    if (plain) {
        e.key_off = dir_listing::plain_name;
        e.key_len = (uint32_t)len;
        l.entries.push_back(e);
        return;
    }

    /* The folded DOS form: never more UTF-16 units than UTF-8 bytes. */
    size_t at = l.keys.size();
    l.keys.resize(at + len);
    char16_t *dst = &l.keys[at];
    size_t n = utf8_to_utf16(name, len, dst);
    for (size_t i = 0; i < n; i++) {
        char16_t c = dst[i];
        if (is_dos_forbidden(c))
            c = char16_t(0xF000 + c);
        dst[i] = fold_unit(c, t);
    }
    l.keys.resize(at + n);
    e.key_off = (uint32_t)at;
    e.key_len = (uint32_t)n;
    l.entries.push_back(e);
}

std::shared_ptr<const dir_listing> scan(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *d = fdopendir(fd);
    if (!d) {
        int err = errno;
        close(fd);
        errno = err;
        return nullptr;
    }
    auto listing = std::make_shared<dir_listing>();
    const ascii_tables &t = ascii();
    errno = 0;
    while (struct dirent *e = readdir(d))
        add_entry(*listing, e->d_name, t);
    int err = errno;
    closedir(d);
    if (err) {
        errno = err;
        return nullptr;
    }
    TRACE("read %s: %zu names\n", debugstr_w(utf8_to_utf16(dir).c_str()), listing->entries.size());
    return listing;
}

} // namespace

long dir_listing::next_match(size_t from, std::u16string_view pattern) const
{
    const char16_t *fold = ascii().fold;
    for (size_t i = from; i < entries.size(); i++) {
        const entry &e = entries[i];
        bool hit = e.key_off == plain_name
                       ? wildcard_match_on(pattern, plain_key{(const unsigned char *)names.data() + e.name_off,
                                                              e.name_len, fold})
                       : wildcard_match_on(pattern, std::u16string_view(keys.data() + e.key_off, e.key_len));
        if (hit)
            return (long)i;
    }
    return -1;
}

long dir_listing::find(std::u16string_view key) const
{
    const char16_t *fold = ascii().fold;
    for (size_t i = 0; i < entries.size(); i++) {
        const entry &e = entries[i];
        if (e.key_len != key.size())
            continue;
        bool same;
        if (e.key_off == plain_name) {
            const unsigned char *s = (const unsigned char *)names.data() + e.name_off;
            size_t k = 0;
            while (k < key.size() && fold[s[k]] == key[k])
                k++;
            same = k == key.size();
        } else
            same = !memcmp(keys.data() + e.key_off, key.data(), key.size() * sizeof(char16_t));
        if (same)
            return (long)i;
    }
    return -1;
}

std::u16string fold_name(std::u16string_view name)
{
    const ascii_tables &t = ascii();
    std::u16string folded(name);
    for (auto &c : folded)
        c = fold_unit(c, t);
    return folded;
}

/* The listing is taken to be current while inode, mtime and ctime are those
 * seen before it was read (a change within the same clock tick can go unseen). */
std::shared_ptr<const dir_listing> directory_listing(const std::string &dir, struct stat *out)
{
    struct stat st;
    if (stat(dir.c_str(), &st))
        return nullptr;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return nullptr;
    }
    if (out)
        *out = st;
    {
        std::lock_guard<std::mutex> guard(cache_lock);
        auto it = cache.find(dir);
        if (it != cache.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same_time(it->second.mtime, st.st_mtim) && same_time(it->second.ctime, st.st_ctim))
            return it->second.listing;
    }
    auto listing = scan(dir);
    if (!listing)
        return nullptr;
    std::lock_guard<std::mutex> guard(cache_lock);
    if (cache.size() >= max_cached_directories)
        cache.clear();
    cache[dir] = cached_listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, listing};
    return listing;
}

} // namespace kivo
