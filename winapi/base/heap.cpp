/* The process heap over the C library's allocator. */
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <windows.h>

#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

static int process_heap; /* its address is the heap's handle */

extern "C" HANDLE WINAPI GetProcessHeap(void) { return &process_heap; }

extern "C" LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes)
{
    (void)hHeap;
    // malloc(0) may return NULL, which a caller would take for a failed allocation.
    if (!dwBytes)
        dwBytes = 1;
    return (dwFlags & HEAP_ZERO_MEMORY) ? calloc(1, dwBytes) : malloc(dwBytes);
}

extern "C" LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes)
{
    (void)hHeap;
    // realloc would allocate a new block for a null pointer; here that is a failure.
    if (!lpMem)
        return NULL;
    // realloc to size 0 may free the block and return NULL.
    if (!dwBytes)
        dwBytes = 1;
    // Must be read before realloc, after which lpMem may no longer be valid.
    size_t old = malloc_usable_size(lpMem);
    if (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY)
        return dwBytes <= old ? lpMem : NULL;
    void *mem = realloc(lpMem, dwBytes);
    if (mem && (dwFlags & HEAP_ZERO_MEMORY) && dwBytes > old)
        memset(static_cast<char *>(mem) + old, 0, dwBytes - old);
    return mem;
}

extern "C" BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem)
{
    (void)hHeap;
    (void)dwFlags;
    free(lpMem);
    return TRUE;
}
