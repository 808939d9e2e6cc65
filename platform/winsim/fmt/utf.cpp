#include "utf.h"

namespace winsim {

size_t Utf8Decode(const char* text, size_t length, uint32_t* code_point)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    unsigned char lead = bytes[0];
    size_t count;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *code_point = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        count = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        *code_point = lead;
        return 1;
    }
    if (count > length) {
        *code_point = lead;
        return 1;
    }
    for (size_t i = 1; i < count; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) {
            *code_point = lead;
            return 1;
        }
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        *code_point = lead;
        return 1;
    }
    *code_point = value;
    return count;
}

size_t Utf16Decode(const uint16_t* text, size_t length, uint32_t* code_point)
{
    uint16_t first = text[0];
    if (first >= 0xD800 && first <= 0xDBFF && length >= 2 && text[1] >= 0xDC00 && text[1] <= 0xDFFF) {
        *code_point = 0x10000 + ((static_cast<uint32_t>(first) - 0xD800) << 10) + (text[1] - 0xDC00);
        return 2;
    }
    *code_point = first;
    return 1;
}

size_t Utf8Encode(uint32_t code_point, char out[4])
{
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
        out[0] = '?';
        return 1;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

size_t Utf16Encode(uint32_t code_point, uint16_t out[2])
{
    if (code_point >= 0x10000 && code_point <= 0x10FFFF) {
        out[0] = static_cast<uint16_t>(0xD800 + ((code_point - 0x10000) >> 10));
        out[1] = static_cast<uint16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF));
        return 2;
    }
    out[0] = static_cast<uint16_t>(code_point > 0x10FFFF ? '?' : code_point);
    return 1;
}

}  // namespace winsim
