/* Directory listings, read once per process and reused while the directory is
 * unchanged, so that case-insensitive lookups and wildcard probes in one
 * directory cost one scan. The scan keeps the kernel's records as they come
 * and notes only where each name is and how long; names are folded as they
 * are compared, and a length is compared before any character. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "internal/paths.h"
#include "internal/relay.h"
#include "internal/text.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

/* The characters a DOS name cannot hold; in a Unix name they show as U+F000 + c. */
constexpr bool is_dos_forbidden(unsigned c)
{
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|' || c == '\\';
}

/* An ASCII byte of a Unix name as a folded unit of its DOS form. */
struct byte_folding {
    char16_t unit[128];
};

constexpr byte_folding make_byte_folding()
{
    byte_folding f{};
    for (unsigned c = 0; c < 128; c++)
        f.unit[c] = is_dos_forbidden(c) ? char16_t(0xF000 + c) : c >= 'A' && c <= 'Z' ? char16_t(c + 0x20) : char16_t(c);
    return f;
}

constexpr byte_folding folding = make_byte_folding();

/* An ASCII name seen as its folded DOS form. */
struct ascii_key {
    const unsigned char *s;
    size_t n;
    size_t size() const { return n; }
    char16_t operator[](size_t i) const { return folding.unit[s[i]]; }
};

struct cached_listing {
    dev_t dev;
    ino_t ino;
    struct timespec mtime, ctime;
    std::shared_ptr<const dir_listing> listing;
};

/* Past this many directories the cache starts afresh. */
constexpr size_t max_cached_directories = 1024;

/* Made on first use and never destroyed: no work at start-up or at exit. */
struct listing_cache {
    std::mutex lock;
    std::unordered_map<std::string, cached_listing> map;
};

listing_cache &cache()
{
    static listing_cache *c = new listing_cache;
    return *c;
}

bool same_time(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

/* The first read gets this much room; a large directory doubles it. */
constexpr size_t first_buffer = 64 * 1024;
constexpr size_t least_room = 16 * 1024;

/* The record layout of getdents64: inode (8), offset (8), length (2), type (1), name. */
constexpr size_t name_at = 19;

inline uint64_t load64(const unsigned char *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

/* The length of the name of a record (0: malformed), byte by byte: for
 * records that do not have the layout the fast path relies on. */
__attribute__((noinline)) size_t measure_name_slowly(const unsigned char *rec, size_t reclen, bool *ascii)
{
    if (reclen <= name_at)
        return 0;
    const unsigned char *name = rec + name_at;
    size_t len = strnlen(reinterpret_cast<const char *>(name), reclen - name_at);
    bool plain = true;
    for (size_t i = 0; i < len; i++)
        plain &= name[i] < 0x80;
    *ascii = plain;
    return len < reclen - name_at ? len : 0;
}

__attribute__((noinline)) void add_wide(dir_listing &l, size_t index, const char *name, size_t len)
{
    /* The folded DOS form: never more UTF-16 units than UTF-8 bytes. */
    size_t at = l.keys.size();
    l.keys.resize(at + len);
    char16_t *dst = &l.keys[at];
    size_t n = utf8_to_utf16(name, len, dst);
    for (size_t i = 0; i < n; i++) {
        char16_t c = dst[i];
        dst[i] = c < 128 ? folding.unit[c] : fold_case(c);
    }
    l.keys.resize(at + n);
    l.wide.push_back({(uint32_t)index, (uint32_t)len, (uint32_t)at, (uint32_t)n});
}

/* Room for more entries in the index; false when memory runs out. */
bool reserve_entries(dir_listing &l, size_t more)
{
    if (l.room - l.count >= more)
        return true;
    size_t room = std::max(l.room * 2, l.count + more);
    void *offs = realloc(l.offs, room * sizeof(*l.offs));
    if (!offs)
        return false;
    l.offs = static_cast<uint32_t *>(offs);
    void *lens = realloc(l.lens, room * sizeof(*l.lens));
    if (!lens)
        return false;
    l.lens = static_cast<uint16_t *>(lens);
    l.room = room;
    return true;
}

/* Notes the names of the records in buf[from, to). EIO on a malformed record.
 * Every name of a directory passes here, so the usual record is measured a
 * word at a time: the kernel pads a record to 8 bytes, so the name's
 * terminator lies in its last 8 bytes, and only the name comes before it. */
__attribute__((noinline, optimize("no-tree-vectorize"))) int index_records(dir_listing &l, size_t from, size_t to)
{
    if (!reserve_entries(l, (to - from) / 24)) /* records take 24 bytes at least */
        return ENOMEM;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(l.buf);
    uint32_t *offs = l.offs;
    uint16_t *lens = l.lens;
    size_t n = l.count;
    int err = 0;
    for (size_t at = from; at < to;) {
        const unsigned char *rec = base + at;
        uint16_t reclen;
        memcpy(&reclen, rec + 16, 2);
        if (reclen > to - at) {
            err = EIO;
            break;
        }
        size_t len = 0;
        bool ascii = false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        const uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        if (__builtin_expect(!(reclen & 7) && reclen >= 24, 1)) {
            uint64_t w = load64(rec + reclen - 8);
            if (reclen == 24)
                w |= 0x010101; /* the length and type fields: neither zero nor high */
            uint64_t zero = (w - ones) & ~w & highs;
            if (__builtin_expect(zero != 0, 1)) {
                len = reclen - 8 - name_at + ((size_t)__builtin_ctzll(zero) >> 3);
                uint64_t high = w & (zero ^ (zero - 1)); /* up to the terminator */
                if (reclen > 24) {
                    high |= load64(rec + 16) & ~0xFFFFFFULL;
                    for (const unsigned char *p = rec + 24, *stop = rec + reclen - 8; p < stop; p += 8)
                        high |= load64(p);
                }
                ascii = !(high & highs);
            }
        }
#endif
        if (!len && !(len = measure_name_slowly(rec, reclen, &ascii))) {
            err = EIO;
            break;
        }
        offs[n] = (uint32_t)(at + name_at);
        if (__builtin_expect(ascii && len < 0x8000, 1))
            lens[n] = (uint16_t)len;
        else {
            lens[n] = 0;
            add_wide(l, n, reinterpret_cast<const char *>(rec + name_at), len);
        }
        n++;
        at += reclen;
    }
    l.count = n;
    return err;
}

std::shared_ptr<const dir_listing> scan(const std::string &dir)
{
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    auto listing = std::make_shared<dir_listing>();
    size_t room = 0, used = 0;
    int err = 0;
    for (;;) {
        if (room - used < least_room) {
            size_t grown = room ? room * 2 : first_buffer;
            char *p = static_cast<char *>(realloc(listing->buf, grown));
            if (!p) {
                err = ENOMEM;
                break;
            }
            listing->buf = p;
            room = grown;
        }
        ssize_t got = getdents64(fd, listing->buf + used, room - used);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            err = errno;
            break;
        }
        if (got == 0)
            break;
        if ((err = index_records(*listing, used, used + (size_t)got)))
            break;
        used += (size_t)got;
    }
    close(fd);
    if (err) {
        errno = err;
        return nullptr;
    }
    if (char *p = static_cast<char *>(realloc(listing->buf, used ? used : 1)))
        listing->buf = p; /* give back the room not used */
    RELAY("read %s: %zu names\n", debugstr_w(utf8_to_utf16(dir).c_str()), listing->size());
    return listing;
}

} // namespace

dir_listing::~dir_listing()
{
    free(buf);
    free(offs);
    free(lens);
}

std::string_view dir_listing::name(size_t i) const
{
    size_t n = lens[i];
    if (!n) {
        auto it = std::lower_bound(wide.begin(), wide.end(), i,
                                   [](const wide_entry &e, size_t index) { return e.index < index; });
        n = it->name_len;
    }
    return {buf + offs[i], n};
}

long dir_listing::next_match(size_t from, std::u16string_view pattern) const
{
    /* A pattern that starts with a plain character rules out most names at their first. */
    char16_t lead = !pattern.empty() && pattern[0] != '*' && pattern[0] != '?' ? pattern[0] : 0;
    auto w = std::lower_bound(wide.begin(), wide.end(), from,
                              [](const wide_entry &e, size_t index) { return e.index < index; });
    const unsigned char *base = reinterpret_cast<const unsigned char *>(buf);
    for (size_t i = from; i < count; i++) {
        if (size_t n = lens[i]) {
            const unsigned char *s = base + offs[i];
            if (lead && folding.unit[s[0]] != lead)
                continue;
            if (wildcard_match_on(pattern, ascii_key{s, n}))
                return (long)i;
        } else {
            const wide_entry &e = *w++;
            std::u16string_view key(keys.data() + e.key_off, e.key_len);
            if (lead && (key.empty() || key[0] != lead))
                continue;
            if (wildcard_match_on(pattern, key))
                return (long)i;
        }
    }
    return -1;
}

long dir_listing::find(std::u16string_view key) const
{
    size_t n = key.size();
    long hit = -1;
    if (n && n < 0x8000) {
        const unsigned char *base = reinterpret_cast<const unsigned char *>(buf);
        const uint16_t *l = lens;
        auto same = [&](size_t i) {
            const unsigned char *s = base + offs[i];
            size_t k = 0;
            while (k < n && folding.unit[s[k]] == key[k])
                k++;
            return k == n;
        };
        size_t i = 0;
#ifdef __SSE2__
        const __m128i want = _mm_set1_epi16((short)n);
        for (; hit < 0 && i + 8 <= count; i += 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(l + i));
            unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(v, want));
            while (m) {
                unsigned b = (unsigned)__builtin_ctz(m) >> 1;
                m &= ~(3u << (2 * b));
                if (same(i + b)) {
                    hit = (long)(i + b);
                    break;
                }
            }
        }
#endif
        for (; hit < 0 && i < count; i++)
            if (l[i] == n && same(i))
                hit = (long)i;
    }
    for (const wide_entry &e : wide) {
        if (hit >= 0 && e.index > (size_t)hit)
            break;
        if (e.key_len == n && !memcmp(keys.data() + e.key_off, key.data(), n * sizeof(char16_t)))
            return (long)e.index;
    }
    return hit;
}

std::u16string fold_name(std::u16string_view name)
{
    std::u16string folded(name);
    for (auto &c : folded)
        c = c < 128 ? (c >= 'A' && c <= 'Z' ? char16_t(c + 0x20) : c) : fold_case(c);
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
    listing_cache &c = cache();
    {
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.map.find(dir);
        if (it != c.map.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same_time(it->second.mtime, st.st_mtim) && same_time(it->second.ctime, st.st_ctim))
            return it->second.listing;
    }
    auto listing = scan(dir);
    if (!listing)
        return nullptr;
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.map.size() >= max_cached_directories)
        c.map.clear();
    c.map[dir] = cached_listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, listing};
    return listing;
}

} // namespace kivo
