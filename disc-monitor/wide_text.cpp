#include "wide_text.h"

#include <string.h>

size_t WideLength(const WCHAR* text)
{
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

bool WideCopy(WCHAR* buffer, size_t capacity, const WCHAR* text)
{
    size_t length = WideLength(text);
    if (length + 1 > capacity) {
        return false;
    }
    memcpy(buffer, text, (length + 1) * sizeof(WCHAR));
    return true;
}

WCHAR* WideLastBackslash(WCHAR* text)
{
    WCHAR* last = nullptr;
    for (; *text != 0; ++text) {
        if (*text == TEXT('\\')) {
            last = text;
        }
    }
    return last;
}

bool WideEqualIgnoringAsciiCase(const WCHAR* first, const WCHAR* second)
{
    auto lower = [](WCHAR c) { return c >= TEXT('A') && c <= TEXT('Z') ? static_cast<WCHAR>(c + 32) : c; };
    for (; *first != 0 && lower(*first) == lower(*second); ++first, ++second) {
    }
    return lower(*first) == lower(*second);
}
