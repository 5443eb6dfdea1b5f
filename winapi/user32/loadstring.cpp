/* LoadStringW: the string table of the program. Under the PE runner that is
 * the resource section of the mapped image (RT_STRING, language 1033 first);
 * for a native program, the table generated at build time from its .rc file.
 * Language 1033 is preferred; otherwise any language will do. */
#include <string.h>

#include "base/module.h"
#include "internal/pe_image.h"
#include "internal/resources.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(resource);

namespace {

struct found_string {
    const char16_t *text; /* may be unaligned in an image: read with memcpy */
    size_t length;
};

const kivo_string_resource *find_generated(UINT id)
{
    const kivo_string_resource *any = nullptr;
    for (unsigned i = 0; i < __kivo_string_count; i++) {
        const kivo_string_resource *r = &__kivo_string_table[i];
        if ((r->id & 0xffff) != (id & 0xffff))
            continue;
        if (r->language == 1033)
            return r;
        if (!any)
            any = r;
    }
    return any;
}

/* The mapped image's headers when it has a resource section; the synthesized
 * headers of a native program have none. */
bool image_with_resources(HMODULE module, kivo::pe::bytes &image, kivo::pe::headers &h)
{
    const char *why;
    kivo::pe::bytes head{reinterpret_cast<const unsigned char *>(module), 4096};
    if (!kivo::pe::read_headers(head, h, &why) || !h.directory_size(head, kivo::pe::directory_resource))
        return false;
    image = {head.data, h.size_of_image};
    return kivo::pe::read_headers(image, h, &why);
}

/* The string, or the error LoadStringW sets. */
DWORD find_string(UINT id, found_string &found)
{
    kivo::pe::bytes image;
    kivo::pe::headers h;
    if (image_with_resources(kivo::program_module(), image, h)) {
        size_t at;
        if (!kivo::pe::find_string(image, h, id, &at, &found.length))
            return ERROR_RESOURCE_NAME_NOT_FOUND;
        found.text = reinterpret_cast<const char16_t *>(image.data + at);
        return ERROR_SUCCESS;
    }
    if (!&__kivo_string_count || !__kivo_string_table)
        return ERROR_RESOURCE_DATA_NOT_FOUND; /* a program without a string table */
    const kivo_string_resource *r = find_generated(id);
    if (!r)
        return ERROR_RESOURCE_NAME_NOT_FOUND;
    found = {r->text, r->length};
    return ERROR_SUCCESS;
}

} // namespace

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    int ret = 0;
    found_string found = {nullptr, 0};
    DWORD error;

    if (hInstance && hInstance != kivo::program_module())
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND); /* a module of the layer: no resources */
    else if (!lpBuffer || cchBufferMax < 0)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if ((error = find_string(uID, found)) != ERROR_SUCCESS) {
        found.text = nullptr;
        SetLastError(error);
    } else if (cchBufferMax == 0) {
        *reinterpret_cast<LPCWSTR *>(lpBuffer) = reinterpret_cast<LPCWSTR>(found.text);
        ret = (int)found.length;
    } else {
        size_t n = found.length < (unsigned)cchBufferMax - 1 ? found.length : (unsigned)cchBufferMax - 1;
        memcpy(lpBuffer, found.text, n * sizeof(WCHAR));
        lpBuffer[n] = 0;
        ret = (int)n;
    }
    RELAY("(%p, %u, %p, %d) -> %d %s\n", hInstance, uID, lpBuffer, cchBufferMax, ret,
          found.text ? kivo_dbgstr_wn(reinterpret_cast<LPCWSTR>(found.text), ret < 40 ? ret : 40) : "");
    return ret;
}
