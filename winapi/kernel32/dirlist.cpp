/* Directory listings, read once per process and reused while the directory is
 * unchanged, so that case-insensitive lookups and wildcard probes in one
 * directory cost one scan. The scan keeps the name field of the platform's
 * records as it comes (on Linux the kernel's own: the name, its terminator and
 * the record's padding), moved up over the rest of the record, and notes only
 * where each one is, how long, and the folded first byte of its name; a name
 * is measured and folded only when its first byte and the length of its field
 * let it be the one looked for. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <mutex>
#include <unordered_map>

#include "base/lock.h"
#include "internal/dirlist.h"
#include "internal/relay.h"
#include "base/text.h"
#include "base/platform/platform.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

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

/* The lead byte of an entry: the first byte of its name folded, a character a
 * DOS name cannot hold as 0x80 | c, any byte above ASCII as other_lead. The
 * first unit of a pattern or key maps the same way (see leads_of). Comparing
 * these bytes, sixteen at a time, rules out most names before any of their
 * text is read. */
constexpr uint8_t other_lead = 0xFF, no_lead = 0xFE;

struct lead_folding {
    uint8_t byte[256];
};

constexpr lead_folding make_lead_folding()
{
    lead_folding f{};
    for (unsigned c = 0; c < 256; c++)
        f.byte[c] = c >= 128              ? other_lead
                    : is_dos_forbidden(c) ? uint8_t(0x80 | c)
                    : c >= 'A' && c <= 'Z' ? uint8_t(c + 0x20)
                                           : uint8_t(c);
    return f;
}

constexpr lead_folding leading = make_lead_folding();

/* The lead bytes of the names whose DOS form can begin with the folded unit
 * u: one for ASCII and the escapes, other_lead for the rest; and other_lead as
 * well for the units that a character above ASCII folds to. no_lead: none. */
void leads_of(char16_t u, uint8_t &first, uint8_t &second)
{
    second = no_lead;
    if (u < 128) {
        first = is_dos_forbidden(u) || (u >= 'A' && u <= 'Z') ? no_lead : uint8_t(u);
        if (folded_from_above_ascii(u))
            second = other_lead;
    } else
        first = is_forbidden_escape(u) ? uint8_t(0x80 | (u - 0xF000)) : other_lead;
}

/* The first index in [from, stop) whose lead byte is a or b and that check
 * accepts, or -1. */
template <class Check> long scan_leads(const uint8_t *leads, size_t from, size_t stop, uint8_t a, uint8_t b, Check check)
{
    size_t i = from;
#ifdef __SSE2__
    const __m128i want_a = _mm_set1_epi8((char)a), want_b = _mm_set1_epi8((char)b);
    for (; i + 16 <= stop; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(leads + i));
        __m128i hit = _mm_cmpeq_epi8(v, want_a);
        if (b != no_lead)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, want_b));
        for (unsigned m = (unsigned)_mm_movemask_epi8(hit); m; m &= m - 1)
            if (check(i + (unsigned)__builtin_ctz(m)))
                return (long)(i + (unsigned)__builtin_ctz(m));
    }
#endif
    for (; i < stop; i++)
        if ((leads[i] == a || leads[i] == b) && check(i))
            return (long)i;
    return -1;
}

/* Where a record keeps its name (see platform.h for the whole layout). */
constexpr size_t name_at = platform::dir_record_name_at;

/* The length of the name field of a record that holds a name of n bytes (its
 * terminator and padding included), or 0 if none can. */
constexpr size_t field_length(size_t n)
{
    return n > 0xFFF0 - name_at ? 0 : ((name_at + n + 1 + 7) & ~size_t(7)) - name_at;
}

/* One name, measured: its bytes and whether they are all ASCII. */
struct measured {
    const unsigned char *s;
    size_t n;
    bool ascii;
};

/* A name that is not ASCII, folded to its DOS form: few are long, so the
 * room is on the stack unless one is. */
class folded_name {
public:
    explicit folded_name(const measured &m)
    {
        char16_t *dst = m.n <= sizeof(room) / sizeof(room[0]) ? room : (heap.resize(m.n), heap.data());
        size_t n = dos_units(reinterpret_cast<const char *>(m.s), m.n, dst);
        for (size_t i = 0; i < n; i++)
            dst[i] = fold_case(dst[i]);
        view = std::u16string_view(dst, n);
    }
    std::u16string_view view;

private:
    char16_t room[256];
    std::u16string heap;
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

/* The names take about what the directory's size counts (ext4 and btrfs
 * count more, tmpfs 20 bytes a name): the first buffer holds that and one
 * read, which comes in behind the names and is moved up over its records'
 * other fields. A read takes at most read_room, so that memory no name needs
 * is never touched; the room doubles when it is not enough, and what is left
 * over is given back. */
constexpr size_t read_room = 32 * 1024, slack = 16, least_buffer = 8 * 1024;

size_t names_room(off_t dir_size)
{
    return dir_size > 0 && (uint64_t)dir_size < UINT32_MAX / 4 ? (size_t)dir_size : least_buffer;
}

size_t first_buffer(off_t dir_size) { return names_room(dir_size) + read_room + slack; }

/* Most entries take 20 bytes of a directory's size or more (12 at least):
 * room for size / 16 of them from the start spares the index the copies of
 * growing, and the heap the holes they would leave. */
size_t first_entries(off_t dir_size) { return names_room(dir_size) / 16 + 64; }

/* Room for more entries in the index; false when memory runs out. */
bool reserve_entries(dir_listing &l, size_t more)
{
    if (l.room - l.count >= more)
        return true;
    size_t room = l.room * 2 > l.count + more ? l.room * 2 : l.count + more;
    void *offs = realloc(l.offs, room * sizeof(*l.offs));
    if (!offs)
        return false;
    l.offs = static_cast<uint32_t *>(offs);
    void *sizes = realloc(l.sizes, room * sizeof(*l.sizes));
    if (!sizes)
        return false;
    l.sizes = static_cast<uint16_t *>(sizes);
    void *leads = realloc(l.leads, room * sizeof(*l.leads));
    if (!leads)
        return false;
    l.leads = static_cast<uint8_t *>(leads);
    l.room = room;
    return true;
}

/* Copies n bytes from src to dst, which lies before it, 16 at a time: up to
 * 15 bytes past both ends are read and written, which the buffer's slack and
 * the distance between the two allow (see index_records). */
inline void move_up(char *dst, const char *src, size_t n)
{
#ifdef __SSE2__
    for (size_t k = 0; k < n; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + k)));
#else
    memmove(dst, src, n);
#endif
}

/* Notes the records in buf[from, to) and moves their name fields up to
 * buf[from, ...): each field moves 19 bytes further than the one before it,
 * so no copy reaches a byte still to be read. Returns where the
 * names end, or 0 with *err set (EIO on a record that cannot hold a name).
 * Every name of a directory passes here: the loop does little else. */
__attribute__((noinline)) size_t index_records(dir_listing &l, size_t from, size_t to, int *err)
{
    /* A record takes 24 bytes at least: the fields and a name's first byte. */
    if (!reserve_entries(l, (to - from) / 24 + 1)) {
        *err = ENOMEM;
        return 0;
    }
    const char *p = l.buf + from, *end = l.buf + to;
    char *names = l.buf + from;
    uint32_t *offs = l.offs + l.count;
    uint16_t *sizes = l.sizes + l.count;
    uint8_t *leads = l.leads + l.count;
    size_t i = 0;
    while (p < end) {
        uint16_t reclen;
        memcpy(&reclen, p + platform::dir_record_length_at, 2);
        if (__builtin_expect(reclen <= name_at || reclen > (size_t)(end - p), 0)) {
            *err = EIO;
            break;
        }
        size_t field = reclen - name_at;
        offs[i] = (uint32_t)(names - l.buf);
        sizes[i] = (uint16_t)field;
        leads[i] = leading.byte[(unsigned char)p[name_at]];
        move_up(names, p + name_at, field);
        names += field;
        i++;
        p += reclen;
    }
    l.count += i;
    return *err ? 0 : (size_t)(names - l.buf);
}

std::shared_ptr<const dir_listing> scan(const std::string &dir, off_t dir_size)
{
    platform::dir_stream stream;
    if (!platform::open_directory(dir.c_str(), stream))
        return nullptr;
    auto listing = std::make_shared<dir_listing>();
    size_t room = 0, used = 0;
    int err = reserve_entries(*listing, first_entries(dir_size)) ? 0 : ENOMEM;
    while (!err) {
        if (room - used < read_room + slack) {
            size_t grown = room ? room * 2 : first_buffer(dir_size);
            if (grown > UINT32_MAX) { /* where names are is kept in 32 bits */
                err = EOVERFLOW;
                break;
            }
            char *p = static_cast<char *>(realloc(listing->buf, grown));
            if (!p) {
                err = ENOMEM;
                break;
            }
            listing->buf = p;
            room = grown;
        }
        long got = platform::read_directory(stream, listing->buf + used, read_room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            err = errno;
            break;
        }
        if (got == 0)
            break;
        used = index_records(*listing, used, used + (size_t)got, &err);
        if (err)
            break;
    }
    platform::close_directory(stream);
    if (err) {
        errno = err;
        return nullptr;
    }
    /* Give back the room not used. */
    if (char *p = static_cast<char *>(realloc(listing->buf, used ? used : 1)))
        listing->buf = p;
    if (size_t n = listing->count) {
        if (void *p = realloc(listing->offs, n * sizeof(*listing->offs)))
            listing->offs = static_cast<uint32_t *>(p);
        if (void *p = realloc(listing->sizes, n * sizeof(*listing->sizes)))
            listing->sizes = static_cast<uint16_t *>(p);
        if (void *p = realloc(listing->leads, n * sizeof(*listing->leads)))
            listing->leads = static_cast<uint8_t *>(p);
        listing->room = n;
    }
    RELAY("read %s: %zu names\n", debugstr_w(utf8_to_utf16(dir).c_str()), listing->size());
    return listing;
}

} // namespace

dir_listing::~dir_listing()
{
    free(buf);
    free(offs);
    free(sizes);
    free(leads);
}

/* A name ends at its terminator, within its field. */
std::string_view dir_listing::name(size_t i) const
{
    const char *s = buf + offs[i];
    const void *end = memchr(s, 0, sizes[i]);
    return {s, end ? (size_t)(static_cast<const char *>(end) - s) : sizes[i]};
}

namespace {

measured measure(const dir_listing &l, size_t i)
{
    std::string_view name = l.name(i);
    const unsigned char *s = reinterpret_cast<const unsigned char *>(name.data());
    unsigned char high = 0;
    for (size_t k = 0; k < name.size(); k++)
        high |= s[k];
    return {s, name.size(), high < 0x80};
}

} // namespace

namespace {

/* A unit that only an ASCII byte of a name folds to (see leads_of). */
bool byte_checkable(char16_t u)
{
    return u < 128 ? !folded_from_above_ascii(u) && !is_dos_forbidden(u) && !(u >= 'A' && u <= 'Z')
                   : is_forbidden_escape(u);
}

/* How many units at the start of a pattern every matching name begins with,
 * each one an ASCII byte of the name: the plain characters before the first
 * wildcard, less a last '.' that only wildcards follow (it matches the end of
 * a name too). */
size_t byte_prefix(std::u16string_view pattern)
{
    size_t plain = pattern.find_first_of(u"*?");
    if (plain == std::u16string_view::npos)
        plain = pattern.size();
    if (plain && pattern[plain - 1] == '.' &&
        pattern.find_first_not_of(u"*?", plain) == std::u16string_view::npos)
        plain--;
    size_t n = 0;
    while (n < plain && byte_checkable(pattern[n]))
        n++;
    return n;
}

} // namespace

long dir_listing::next_match(size_t from, std::u16string_view pattern) const
{
    const unsigned char *base = reinterpret_cast<const unsigned char *>(buf);
    const size_t prefix = byte_prefix(pattern);
    auto matches = [&](size_t i) {
        /* Most names part from the pattern within its first characters. */
        if (prefix && prefix < (size_t)sizes[i]) {
            const unsigned char *s = base + offs[i];
            for (size_t k = 0; k < prefix; k++)
                if (s[k] >= 128 || folding.unit[s[k]] != pattern[k])
                    return false;
        }
        measured m = measure(*this, i);
        if (m.ascii)
            return m.n && wildcard_match_on(pattern, ascii_key{m.s, m.n});
        return wildcard_match_on(pattern, folded_name(m).view);
    };
    if (pattern.empty() || pattern[0] == '*' || pattern[0] == '?') {
        for (size_t i = from; i < count; i++)
            if (matches(i))
                return (long)i;
        return -1;
    }
    uint8_t a, b;
    leads_of(pattern[0], a, b);
    return a == no_lead && b == no_lead ? -1 : scan_leads(leads, from, count, a, b, matches);
}

long dir_listing::find(std::u16string_view key) const
{
    size_t n = key.size();
    if (!n)
        return -1;
    uint8_t a, b;
    leads_of(key[0], a, b);
    if (a == no_lead && b == no_lead)
        return -1;

    /* When no character above ASCII folds to any unit of the key, only an
     * ASCII name of as many bytes can be it: one record length to look at.
     * Otherwise a unit takes one byte of the name, or up to three where a
     * character above ASCII can fold to it. */
    bool ascii_only = true;
    size_t most = 0;
    for (char16_t c : key)
        if (c < 128 ? folded_from_above_ascii(c) : !is_forbidden_escape(c)) {
            ascii_only = false;
            most += 3;
        } else
            most += 1;
    const unsigned char *base = reinterpret_cast<const unsigned char *>(buf);
    if (ascii_only) {
        size_t field = field_length(n);
        if (!field)
            return -1;
        return scan_leads(leads, 0, count, a, b, [&](size_t i) {
            if (sizes[i] != field)
                return false;
            const unsigned char *s = base + offs[i];
            for (size_t k = 0; k < n; k++)
                if (s[k] >= 128 || folding.unit[s[k]] != key[k])
                    return false;
            return s[n] == 0;
        });
    }
    size_t shortest = field_length(n), longest = field_length(most);
    if (!shortest)
        return -1;
    /* The units before the first that a character above ASCII can give are
     * each an ASCII byte of the name (see byte_prefix). */
    size_t prefix = 0;
    while (prefix < n && byte_checkable(key[prefix]))
        prefix++;
    return scan_leads(leads, 0, count, a, b, [&](size_t i) {
        if (sizes[i] < shortest || (longest && sizes[i] > longest))
            return false;
        if (prefix && prefix < (size_t)sizes[i]) {
            const unsigned char *s = base + offs[i];
            for (size_t k = 0; k < prefix; k++)
                if (s[k] >= 128 || folding.unit[s[k]] != key[k])
                    return false;
        }
        measured m = measure(*this, i);
        if (!m.ascii)
            return folded_name(m).view == key;
        if (m.n != n)
            return false;
        for (size_t k = 0; k < n; k++)
            if (folding.unit[m.s[k]] != key[k])
                return false;
        return true;
    });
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
        kivo::guard_if_threaded guard(c.lock);
        auto it = c.map.find(dir);
        if (it != c.map.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same_time(it->second.mtime, st.st_mtim) && same_time(it->second.ctime, st.st_ctim))
            return it->second.listing;
    }
    auto listing = scan(dir, st.st_size);
    if (!listing)
        return nullptr;
    kivo::guard_if_threaded guard(c.lock);
    if (c.map.size() >= max_cached_directories)
        c.map.clear();
    c.map[dir] = cached_listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, listing};
    return listing;
}

std::shared_ptr<const dir_listing> kept_directory_listing(const std::string &dir)
{
    listing_cache &c = cache();
    {
        kivo::guard_if_threaded guard(c.lock);
        if (c.map.find(dir) == c.map.end())
            return nullptr;
    }
    return directory_listing(dir);
}

void forget_directory_listing(const std::string &dir, const dir_listing *listing)
{
    listing_cache &c = cache();
    kivo::guard_if_threaded guard(c.lock);
    auto it = c.map.find(dir);
    if (it != c.map.end() && it->second.listing.get() == listing)
        c.map.erase(it);
}

} // namespace kivo
