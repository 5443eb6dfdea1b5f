/* Text placed so that its terminator is the last unit of a page, before a
 * page that may not be read: what scans a string by blocks must find its end
 * without touching that page. */
#ifndef START_TESTS_PAGE_END_H
#define START_TESTS_PAGE_END_H

#include <sys/mman.h>
#include <unistd.h>

#include <string>

class page_end {
public:
    page_end() : page(sysconf(_SC_PAGESIZE))
    {
        void *p = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        map = static_cast<char *>(p);
        if (mprotect(map + page, page, PROT_NONE)) {
            munmap(map, 2 * page);
            map = nullptr;
        }
    }
    ~page_end()
    {
        if (map)
            munmap(map, 2 * page);
    }
    page_end(const page_end &) = delete;
    page_end &operator=(const page_end &) = delete;

    bool ready() const { return map != nullptr; }

    /* text and its terminator, ending at the page's end; valid until the next call */
    char16_t *place(std::u16string_view text)
    {
        char16_t *s = reinterpret_cast<char16_t *>(map + page) - text.size() - 1;
        text.copy(s, text.size());
        s[text.size()] = 0;
        return s;
    }

private:
    long page;
    char *map = nullptr;
};

#endif
