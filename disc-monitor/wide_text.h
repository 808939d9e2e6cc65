// Small helpers for UTF-16 strings that build the same on Windows and against the stand-in.
#pragma once

#include <windows.h>

size_t WideLength(const WCHAR* text);
// Copies `text` into `buffer` of `capacity` characters; false (and nothing copied) when it does not fit.
bool WideCopy(WCHAR* buffer, size_t capacity, const WCHAR* text);
// The last backslash in `text`, or null.
WCHAR* WideLastBackslash(WCHAR* text);
// Equal apart from the case of the letters A to Z.
bool WideEqualIgnoringAsciiCase(const WCHAR* first, const WCHAR* second);
