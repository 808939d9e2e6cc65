/*
 * Resolves code page numbers against the machine setting and converts text one character at a time
 * between 8-bit code pages and UTF-16, for the two single-byte pages with tables here and for
 * UTF-8. DecodeCharacter and EncodeCharacter are the per-character steps; the whole-text helpers
 * at the end loop over them in the machine's ANSI code page. MachineAnsiCodePage caches the
 * setting under a mutex and reads it again when WINSIM_ROOT changes. A byte becomes a unit by
 * indexing its page's table; a unit becomes a byte by a linear search of that table.
 */
#include "code_pages.h"

#include "core/machine_settings.h"
#include "fmt/utf.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace winsim {
namespace {

// The UTF-16 units of the bytes 0x80 upward of a single-byte code page; bytes past the table stand for the
// character of the same value.
struct SingleByteCodePage {
    // The code page number that FindSingleByte matches.
    UINT id;
    // Entry i is the unit for byte 0x80 + i.
    const uint16_t* high;
    size_t high_count;
};

// Windows' code page 1252 differs from Latin-1 only in 0x80-0x9F. The five bytes it leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the control characters of the same value, as Windows' own table has them.
const uint16_t k1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D,
    0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A,
    0x0153, 0x009D, 0x017E, 0x0178,
};

// The OEM code page of an English Windows (the original PC character set).
const uint16_t k437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

const SingleByteCodePage kSingleByteCodePages[] = {
    {1252, k1252High, sizeof k1252High / sizeof k1252High[0]},
    {437, k437High, sizeof k437High / sizeof k437High[0]},
};

const SingleByteCodePage* FindSingleByte(UINT code_page)
{
    for (const SingleByteCodePage& page : kSingleByteCodePages) {
        if (page.id == code_page) {
            return &page;
        }
    }
    return nullptr;
}

uint16_t UnitOfByte(const SingleByteCodePage& page, unsigned char byte)
{
    // In 1252, byte 0x80 gives high[0] = U+20AC; byte 0xE9 lies past the 32 entries and gives
    // U+00E9. In 437 the table covers all 128 high bytes.
    return byte < 0x80 || byte - 0x80u >= page.high_count ? byte : page.high[byte - 0x80];
}

bool ByteOfUnit(const SingleByteCodePage& page, uint16_t unit, char* byte)
{
    // Units past the table up to 0xFF map to the same byte without a search: in 1252, U+00E9 gives
    // 0xE9. Other units are searched in the table, so U+20AC gives 0x80; a unit found nowhere,
    // such as U+0080 in 1252, is not mapped.
    if (unit < 0x80 || (unit >= 0x80 + page.high_count && unit <= 0xFF)) {
        *byte = static_cast<char>(unit);
        return true;
    }
    for (size_t i = 0; i < page.high_count; ++i) {
        if (page.high[i] == unit) {
            *byte = static_cast<char>(0x80 + i);
            return true;
        }
    }
    return false;
}

// ASCII is the same in every code page the stand-in has: such text needs neither conversion nor the machine.
bool IsAscii(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return false;
        }
    }
    return true;
}

}  // namespace

UINT MachineAnsiCodePage()
{
    // These statics are shared by all threads and are read or written only while the lock is held.
    static std::mutex lock;
    static std::string cached_root;
    static UINT cached = 0;
    const char* root = getenv("WINSIM_ROOT");
    std::string current = root != nullptr ? root : "";
    std::lock_guard<std::mutex> guard(lock);
    // Reads the setting again when none has been read yet or when WINSIM_ROOT differs from the
    // value at the last read, so switching roots within one process gives the new machine's page.
    if (cached == 0 || current != cached_root) {
        std::string setting = MachineSetting(kSettingAnsiCodePage, kDefaultAnsiCodePage);
        // Any setting other than "65001" gives 1252.
        cached = setting == "65001" ? CP_UTF8 : 1252;
        cached_root = current;
    }
    return cached;
}

UINT MachineOemCodePage()
{
    UINT ansi = MachineAnsiCodePage();
    // Only 1252 has a separate OEM page; UTF-8 serves as both.
    return ansi == 1252 ? 437 : ansi;
}

UINT ResolvedCodePage(UINT code_page)
{
    // CP_THREAD_ACP has no per-thread value here and means the machine's ANSI page.
    if (code_page == CP_ACP || code_page == CP_THREAD_ACP) {
        return MachineAnsiCodePage();
    }
    if (code_page == CP_OEMCP) {
        return MachineOemCodePage();
    }
    // For example, 850 gives 0.
    return code_page == CP_UTF8 || FindSingleByte(code_page) != nullptr ? code_page : 0;
}

size_t DecodeCharacter(UINT code_page, const char* text, size_t length, uint16_t out[2], size_t* out_count,
                       bool* valid)
{
    *valid = true;
    // A single-byte page always uses one byte, and every byte has a unit. A null page means the
    // page was not resolved first.
    if (code_page != CP_UTF8) {
        const SingleByteCodePage* page = FindSingleByte(code_page);
        out[0] = page != nullptr ? UnitOfByte(*page, static_cast<unsigned char>(text[0])) : 0xFFFD;
        *valid = page != nullptr;
        *out_count = 1;
        return 1;
    }
    uint32_t code_point;
    size_t used = Utf8Decode(text, length, &code_point);
    // A one-byte result is a character only for a byte below 0x80. A lone high byte is skipped and
    // replaced, so decoding resumes at the next byte.
    if (used == 1 && static_cast<unsigned char>(text[0]) >= 0x80) {  // not the start of a valid sequence
        *valid = false;
        code_point = 0xFFFD;
    }
    *out_count = Utf16Encode(code_point, out);
    return used;
}

size_t EncodeCharacter(UINT code_page, const uint16_t* text, size_t length, char default_char, char out[4],
                       size_t* out_count, bool* mapped)
{
    if (code_page == CP_UTF8) {
        uint32_t code_point;
        // An unpaired surrogate comes back as a code point between 0xD800 and 0xDFFF, which the
        // next line treats as unmapped.
        size_t used = Utf16Decode(text, length, &code_point);
        *mapped = code_point < 0xD800 || code_point > 0xDFFF;
        *out_count = Utf8Encode(*mapped ? code_point : 0xFFFD, out);
        return used;
    }
    const SingleByteCodePage* page = FindSingleByte(code_page);
    *mapped = page != nullptr && ByteOfUnit(*page, text[0], out);
    if (!*mapped) {
        out[0] = default_char;
    }
    *out_count = 1;
    return 1;
}

WideString WideFromAnsi(const char* text)
{
    return WideFromAnsi(text, strlen(text));
}

WideString WideFromAnsi(const char* text, size_t length)
{
    // The code page is read once for the whole text.
    UINT code_page = MachineAnsiCodePage();
    WideString result;
    for (size_t at = 0; at < length;) {
        uint16_t units[2];
        size_t count;
        bool valid;
        at += DecodeCharacter(code_page, text + at, length - at, units, &count, &valid);
        // Undefined bytes are kept as U+FFFD rather than ending the conversion.
        result.append(reinterpret_cast<const WCHAR*>(units), count);
    }
    return result;
}

std::string AnsiFromWide(const WCHAR* text, size_t length)
{
    UINT code_page = MachineAnsiCodePage();
    const uint16_t* units = reinterpret_cast<const uint16_t*>(text);
    std::string result;
    for (size_t at = 0; at < length;) {
        char bytes[4];
        size_t count;
        bool mapped;
        at += EncodeCharacter(code_page, units + at, length - at, '?', bytes, &count, &mapped);
        result.append(bytes, count);
    }
    return result;
}

std::string Utf8FromAnsi(const char* text)
{
    size_t length = strlen(text);
    // ASCII text skips both conversions and the read of the machine setting.
    if (IsAscii(text, length)) {
        return std::string(text, length);
    }
    WideString wide = WideFromAnsi(text);
    return Utf8FromWide(wide.c_str(), wide.size());
}

std::string AnsiFromUtf8(const std::string& text)
{
    if (IsAscii(text.data(), text.size())) {
        return text;
    }
    // Goes UTF-8 to UTF-16 to ANSI, so a character the ANSI page lacks becomes '?'.
    WideString wide = WideFromUtf8(text);
    return AnsiFromWide(wide.c_str(), wide.size());
}

}  // namespace winsim
