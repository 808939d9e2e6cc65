// UTF-16 <-> UTF-8, the stand-in's own text (Linux paths, the store). The A forms of calls take the machine's ANSI
// code page instead: code_pages.h.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

typedef std::basic_string<WCHAR> WideString;

std::string Utf8FromWide(const WCHAR* text);
std::string Utf8FromWide(const WCHAR* text, size_t length);
WideString WideFromUtf8(const char* text);
WideString WideFromUtf8(const std::string& text);

// Copies text with its terminator into a caller's buffer of `capacity` units. Returns the length written, or, when
// it does not fit, the capacity needed including the terminator (the Win32 convention of GetCurrentDirectory etc.).
DWORD CopyOut(const WideString& text, WCHAR* buffer, DWORD capacity);
DWORD CopyOut(const std::string& text, char* buffer, DWORD capacity);

}  // namespace winsim
