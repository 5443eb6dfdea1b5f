/* Text placed so that its terminator is the last unit of a page, before a
 * page that may not be read: what scans a string by blocks must find its end
 * without touching that page. Several places (slots) for texts that must
 * stand at once, each of at least room units; the unit tests and the fuzz
 * targets share it. */
#ifndef START_TESTS_PAGE_END_H
#define START_TESTS_PAGE_END_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

class page_end {
public:
    explicit page_end(size_t slots = 1, size_t room = 0) : page((size_t)sysconf(_SC_PAGESIZE)), slots(slots)
    {
        span = (room * sizeof(char16_t) + page - 1) / page * page;
        if (span < page)
            span = page;
        void *p = mmap(nullptr, slots * (span + page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        map = static_cast<char *>(p);
        for (size_t i = 0; i < slots; i++)
            if (mprotect(end_of(i), page, PROT_NONE)) {
                munmap(map, slots * (span + page));
                map = nullptr;
                return;
            }
    }
    ~page_end()
    {
        if (map)
            munmap(map, slots * (span + page));
    }
    page_end(const page_end &) = delete;
    page_end &operator=(const page_end &) = delete;

    bool ready() const { return map != nullptr; }

    /* the units a slot holds */
    size_t room() const { return span / sizeof(char16_t); }

    /* count units that end at the slot's end, or nullptr where they do not fit */
    char16_t *space(size_t count, size_t slot = 0)
    {
        if (count > room() || slot >= slots)
            return nullptr;
        return reinterpret_cast<char16_t *>(end_of(slot)) - count;
    }

    /* text and its terminator, ending at the slot's end; valid until the next
     * call for the slot; nullptr where it does not fit */
    char16_t *place(std::u16string_view text, size_t slot = 0)
    {
        char16_t *s = space(text.size() + 1, slot);
        if (s) {
            text.copy(s, text.size());
            s[text.size()] = 0;
        }
        return s;
    }

private:
    char *end_of(size_t slot) const { return map + slot * (span + page) + span; }

    size_t page;
    size_t slots;
    size_t span = 0;
    char *map = nullptr;
};

#endif
