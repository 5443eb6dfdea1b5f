/* LoadStringW over the program's string table, generated at build time from
 * its .rc file. Language 1033 is preferred; otherwise any language will do. */
#include <string.h>

#include "internal/module.h"
#include "internal/resources.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(resource);

static const kivo_string_resource *find_string(UINT id)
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

extern "C" int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax)
{
    int ret = 0;
    const kivo_string_resource *r = nullptr;

    if (hInstance && hInstance != kivo::program_module())
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND); /* a module of the layer: no resources */
    else if (!&__kivo_string_count || !__kivo_string_table)
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND); /* a program without a string table */
    else if (!lpBuffer || cchBufferMax < 0)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (!(r = find_string(uID)))
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    else if (cchBufferMax == 0) {
        *reinterpret_cast<LPCWSTR *>(lpBuffer) = reinterpret_cast<LPCWSTR>(r->text);
        ret = (int)r->length;
    } else {
        size_t n = r->length < (unsigned)cchBufferMax - 1 ? r->length : (unsigned)cchBufferMax - 1;
        memcpy(lpBuffer, r->text, n * sizeof(WCHAR));
        lpBuffer[n] = 0;
        ret = (int)n;
    }
    RELAY("(%p, %u, %p, %d) -> %d %s\n", hInstance, uID, lpBuffer, cchBufferMax, ret,
          r ? kivo_dbgstr_wn(reinterpret_cast<LPCWSTR>(r->text), ret < 40 ? ret : 40) : "");
    return ret;
}
