/*
 * Converts between UTF-16 and UTF-8 one code point at a time: each code point is decoded from the
 * source with the fmt/utf.h helpers and then encoded into the target. CopyOut hands a result to a
 * caller's buffer under the Win32 size rule, for wide and narrow text alike.
 */
#include "text_conversion.h"

#include "fmt/utf.h"

#include <string.h>

namespace winsim {

std::string Utf8FromWide(const WCHAR* text, size_t length)
{
    std::string result;
    // One byte per unit is enough for ASCII text; longer text grows the string.
    result.reserve(length);
    const uint16_t* units = reinterpret_cast<const uint16_t*>(text);
    for (size_t at = 0; at < length;) {
        uint32_t code_point;
        // Advances by the number of units the decoder reports it consumed.
        at += Utf16Decode(units + at, length - at, &code_point);
        char bytes[4];
        // Appends as many bytes as Utf8Encode reports writing into bytes.
        result.append(bytes, Utf8Encode(code_point, bytes));
    }
    return result;
}

std::string Utf8FromWide(const WCHAR* text)
{
    size_t length = 0;
    // Counts units up to the zero terminator, which is not part of the result.
    while (text[length] != 0) {
        ++length;
    }
    return Utf8FromWide(text, length);
}

WideString WideFromUtf8(const std::string& text)
{
    WideString result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        uint32_t code_point;
        at += Utf8Decode(text.data() + at, text.size() - at, &code_point);
        uint16_t units[2];
        // A code point becomes one or two UTF-16 units.
        size_t count = Utf16Encode(code_point, units);
        for (size_t i = 0; i < count; ++i) {
            result.push_back(static_cast<WCHAR>(units[i]));
        }
    }
    return result;
}

WideString WideFromUtf8(const char* text)
{
    return WideFromUtf8(std::string(text));
}

template <typename Char>
DWORD CopyOutUnits(const std::basic_string<Char>& text, Char* buffer, DWORD capacity)
{
    // Example: "abc" with capacity 3 returns 4 and writes nothing; with capacity 4 it copies the
    // four units and returns 3. A null buffer also just asks for the size.
    if (buffer == nullptr || text.size() >= capacity) {
        return static_cast<DWORD>(text.size() + 1);
    }
    memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    return static_cast<DWORD>(text.size());
}

DWORD CopyOut(const WideString& text, WCHAR* buffer, DWORD capacity)
{
    return CopyOutUnits(text, buffer, capacity);
}

DWORD CopyOut(const std::string& text, char* buffer, DWORD capacity)
{
    return CopyOutUnits(text, buffer, capacity);
}

}  // namespace winsim
