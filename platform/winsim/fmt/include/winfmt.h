// The Microsoft printf grammar, formatted into a caller's fixed buffer: the same bytes on Linux and on Windows.
//
// Conversions: d i u o x X c C s S Z p e E f F g G a A n is refused, %% a percent sign.
// Flags - + space # 0; width and precision as numbers or *; lengths hh h l ll L I I32 I64 j z t w.
// Integer sizes follow Windows: l is 32 bits, ll, I64 and j are 64 bits, I, z and t are pointer-sized.
// %s is narrow in a narrow format and wide in a wide one, %S the other width; %hs narrow and %ls/%ws wide in both.
// %c, %C, %hc, %lc and %wc likewise for characters; %Z is a counted narrow string (ANSI_STRING) and %wZ a counted
// UTF-16 string (UNICODE_STRING, lengths in bytes); a null string prints "(null)".
// %p prints the pointer in upper-case hex, zero-padded to the pointer width. The 0 flag pads strings and characters
// with zeros as well, as the Microsoft run-time does; with a precision it is ignored for integers.
//
// Narrow text is in the ANSI code page, as Windows' A calls take it, and text of the other width is converted
// through it: WideCharToMultiByte(CP_ACP) in narrow output (a character the code page lacks becomes '?', without
// best fit) and MultiByteToWideChar(CP_ACP) in wide output; in the stand-in, the machine's ANSI code page. Width
// and precision count code units of the output (bytes, or UTF-16 units); a precision never cuts a character in two.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include <windows.h>

// The code page calls the formatter converts narrow text with. On Windows they are the system's; a platform that
// provides them itself (the Linux stand-in) gives its own before main. Without any, narrow text is UTF-8.
typedef struct WinFormatCodePageCalls {
    UINT(WINAPI* get_acp)(void);
    BOOL(WINAPI* get_cp_info)(UINT code_page, LPCPINFO info);
    int(WINAPI* wide_char_to_multi_byte)(UINT code_page, DWORD flags, LPCWSTR wide, int wide_count, LPSTR bytes,
                                         int byte_count, LPCSTR default_char, LPBOOL used_default_char);
    int(WINAPI* multi_byte_to_wide_char)(UINT code_page, DWORD flags, LPCSTR bytes, int byte_count, LPWSTR wide,
                                         int wide_count);
} WinFormatCodePageCalls;

// Results other than a length.
#define WINFMT_DID_NOT_FIT (-1)  // the buffer holds the leading part that fit, terminated, without a cut character
#define WINFMT_BAD_FORMAT (-2)   // the format is malformed; the buffer holds an empty string

#ifdef __cplusplus
extern "C" {
#endif

// Formats into buffer (capacity units, including the terminator). Returns the number of units written without
// the terminator, or WINFMT_DID_NOT_FIT / WINFMT_BAD_FORMAT. A capacity of 0 writes nothing and does not fit.
int WinFormatA(char* buffer, size_t capacity, const char* format, ...);
int WinFormatVA(char* buffer, size_t capacity, const char* format, va_list arguments);
int WinFormatW(WCHAR* buffer, size_t capacity, const WCHAR* format, ...);
int WinFormatVW(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments);

// Makes `calls` (which must outlive every format) the code page calls of later formats.
void WinFormatSetCodePageCalls(const WinFormatCodePageCalls* calls);

#ifdef __cplusplus
}
#endif
