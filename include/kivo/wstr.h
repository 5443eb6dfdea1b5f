/* Wide literals that are WCHAR in both builds: wchar_t (16-bit) on Windows,
 * char16_t in the native build. Every wide literal of the project goes through WSTR. */
#ifndef KIVO_WSTR_H
#define KIVO_WSTR_H

#ifdef _WIN32
#define KIVO_WSTR_(s) L##s
#else
#define KIVO_WSTR_(s) u##s
#endif
#define WSTR(s) KIVO_WSTR_(s)

#endif
