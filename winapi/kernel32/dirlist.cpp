/* Directory listings, read once per process and reused while the directory is
 * unchanged, so that case-insensitive lookups and wildcard probes in one
 * directory cost one scan. The scan keeps the platform's records as they come
 * (on Linux the kernel's own) and notes only where each one is, how long, and the folded first byte of
 * its name; a name is measured and folded only when its first byte and the
 * length of its record let it be the one looked for. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <mutex>
#include <unordered_map>

#include "internal/paths.h"
#include "internal/relay.h"
#include "internal/text.h"
#include "platform/platform.h"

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
 * well for the unit that a character above ASCII folds to. no_lead: none. */
void leads_of(char16_t u, uint8_t &first, uint8_t &second)
{
    second = no_lead;
    if (u < 128) {
        first = is_dos_forbidden(u) || (u >= 'A' && u <= 'Z') ? no_lead : uint8_t(u);
        if (u == folded_from_above_ascii)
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

/* The length of the record that holds a name of n bytes, or 0 if none can. */
constexpr size_t record_length(size_t n) { return n > 0xFFF0 - name_at ? 0 : (name_at + n + 1 + 7) & ~size_t(7); }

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

/* The first read gets room for what the directory's size promises: its
 * records take up to twice the bytes a file system counts for its entries
 * (ext4 and btrfs a little less, tmpfs 20 a name). Room a read does not reach
 * is never touched, and what is left over is given back. When it is not
 * enough, the room doubles. */
constexpr size_t least_buffer = 8 * 1024, least_room = 4 * 1024;

size_t first_buffer(off_t dir_size)
{
    size_t want = dir_size > 0 ? (size_t)dir_size * 2 + least_room : least_buffer;
    return want < least_buffer ? least_buffer : want > UINT32_MAX / 2 ? UINT32_MAX / 2 : want;
}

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

/* Notes the records in buf[from, to). EIO on one that cannot hold a name.
 * Every name of a directory passes here: the loop does nothing else. */
__attribute__((noinline)) int index_records(dir_listing &l, size_t from, size_t to)
{
    /* A record takes 20 bytes at least: the fields and a name's first byte. */
    if (!reserve_entries(l, (to - from) / 20 + 1))
        return ENOMEM;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(l.buf) + from;
    const unsigned char *end = p + (to - from);
    uint32_t *offs = l.offs + l.count;
    uint16_t *sizes = l.sizes + l.count;
    uint8_t *leads = l.leads + l.count;
    uint32_t off = (uint32_t)(from + name_at);
    size_t i = 0;
    int err = 0;
    while (p < end) {
        uint16_t reclen;
        memcpy(&reclen, p + platform::dir_record_length_at, 2);
        if (__builtin_expect(reclen <= name_at || reclen > (size_t)(end - p), 0)) {
            err = EIO;
            break;
        }
        offs[i] = off;
        sizes[i] = reclen;
        leads[i] = leading.byte[p[name_at]];
        i++;
        p += reclen;
        off += reclen;
    }
    l.count += i;
    return err;
}

std::shared_ptr<const dir_listing> scan(const std::string &dir, off_t dir_size)
{
    platform::dir_stream stream;
    if (!platform::open_directory(dir.c_str(), stream))
        return nullptr;
    auto listing = std::make_shared<dir_listing>();
    size_t room = 0, used = 0;
    int err = 0;
    for (;;) {
        if (room - used < least_room) {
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
        long got = platform::read_directory(stream, listing->buf + used, room - used);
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

/* A name ends at its terminator, within its record. */
std::string_view dir_listing::name(size_t i) const
{
    const char *s = buf + offs[i];
    const void *end = memchr(s, 0, sizes[i] - name_at);
    return {s, end ? (size_t)(static_cast<const char *>(end) - s) : sizes[i] - name_at};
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
    return u < 128 ? u != folded_from_above_ascii && !is_dos_forbidden(u) && !(u >= 'A' && u <= 'Z')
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
        if (prefix && prefix < (size_t)sizes[i] - name_at) {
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
     * ASCII name of as many bytes can be it: one record length to look at. */
    bool ascii_only = true;
    for (char16_t c : key)
        if (c < 128 ? c == folded_from_above_ascii : !is_forbidden_escape(c)) {
            ascii_only = false;
            break;
        }
    const unsigned char *base = reinterpret_cast<const unsigned char *>(buf);
    if (ascii_only) {
        size_t reclen = record_length(n);
        if (!reclen)
            return -1;
        return scan_leads(leads, 0, count, a, b, [&](size_t i) {
            if (sizes[i] != reclen)
                return false;
            const unsigned char *s = base + offs[i];
            for (size_t k = 0; k < n; k++)
                if (s[k] >= 128 || folding.unit[s[k]] != key[k])
                    return false;
            return s[n] == 0;
        });
    }
    /* A name above ASCII takes one to three bytes a unit. */
    size_t shortest = record_length(n), longest = record_length(3 * n);
    if (!shortest)
        return -1;
    return scan_leads(leads, 0, count, a, b, [&](size_t i) {
        if (sizes[i] < shortest || (longest && sizes[i] > longest))
            return false;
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
        std::lock_guard<std::mutex> guard(c.lock);
        auto it = c.map.find(dir);
        if (it != c.map.end() && it->second.dev == st.st_dev && it->second.ino == st.st_ino &&
            same_time(it->second.mtime, st.st_mtim) && same_time(it->second.ctime, st.st_ctim))
            return it->second.listing;
    }
    auto listing = scan(dir, st.st_size);
    if (!listing)
        return nullptr;
    std::lock_guard<std::mutex> guard(c.lock);
    if (c.map.size() >= max_cached_directories)
        c.map.clear();
    c.map[dir] = cached_listing{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim, listing};
    return listing;
}

void forget_directory_listing(const std::string &dir, const dir_listing *listing)
{
    listing_cache &c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto it = c.map.find(dir);
    if (it != c.map.end() && it->second.listing.get() == listing)
        c.map.erase(it);
}

} // namespace kivo
