// The formatting engine behind WinFormatA and WinFormatW, shared by the narrow and the wide forms.
#include "winfmt.h"

#include "utf.h"

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <charconv>

namespace winsim {
namespace {

enum class Length { kNone, kHH, kH, kL, kLL, kI, kI32, kI64, kJ, kZ, kT, kW, kBigL };

struct Spec {
    bool left;
    bool plus;
    bool space;
    bool alternate;
    bool zero;
    int width;
    int precision;  // -1: none
    Length length;
    char conversion;
};

// va_list may be an array type: keep it in a record so that it can be passed by pointer.
struct Arguments {
    va_list list;
};

// The counted string records of the native interface: lengths in bytes.
struct CountedNarrow {
    uint16_t Length;
    uint16_t MaximumLength;
    const char* Buffer;
};
struct CountedWide {
    uint16_t Length;
    uint16_t MaximumLength;
    const uint16_t* Buffer;
};

template <typename Out>
struct Sink {
    Out* buffer;
    size_t capacity;
    size_t length;
    bool full;
};

// Appends one character's units, or marks the sink full: nothing is written after the first unit that does not fit.
template <typename Out>
void Emit(Sink<Out>* sink, const Out* units, size_t count)
{
    if (sink->full) {
        return;
    }
    if (sink->capacity == 0 || count > sink->capacity - 1 - sink->length) {
        sink->full = true;
        return;
    }
    memcpy(sink->buffer + sink->length, units, count * sizeof(Out));
    sink->length += count;
}

template <typename Out>
void EmitRepeated(Sink<Out>* sink, Out unit, size_t count)
{
    if (sink->full) {
        return;
    }
    size_t room = sink->capacity == 0 ? 0 : sink->capacity - 1 - sink->length;
    size_t fitting = count < room ? count : room;
    for (size_t i = 0; i < fitting; ++i) {
        sink->buffer[sink->length++] = unit;
    }
    sink->full = fitting < count;
}

template <typename Out>
void EmitAscii(Sink<Out>* sink, const char* text, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        Out unit = static_cast<Out>(static_cast<unsigned char>(text[i]));
        Emit(sink, &unit, 1);
    }
}

// The platform's code page calls: Windows' own, or what the platform gave (WinFormatSetCodePageCalls); none: UTF-8.
#ifdef _WIN32
const WinFormatCodePageCalls kSystemCodePageCalls = {GetACP, GetCPInfo, WideCharToMultiByte, MultiByteToWideChar};
std::atomic<const WinFormatCodePageCalls*> g_code_page_calls{&kSystemCodePageCalls};
#else
std::atomic<const WinFormatCodePageCalls*> g_code_page_calls{nullptr};
#endif

// The ANSI code page, which narrow text is in: GetACP and GetCPInfo of the platform (in the stand-in, the machine's).
struct AnsiCodePage {
    const WinFormatCodePageCalls* calls;  // null: UTF-8
    bool utf8;
    BYTE lead_bytes[MAX_LEADBYTES];  // ranges of lead bytes of a double-byte code page, ended by a zero pair
};

AnsiCodePage CurrentAnsiCodePage()
{
    AnsiCodePage page = {};
    page.calls = g_code_page_calls.load();
    page.utf8 = page.calls == nullptr || page.calls->get_acp() == CP_UTF8;
    CPINFO info;
    if (!page.utf8 && page.calls->get_cp_info(CP_ACP, &info) && info.MaxCharSize > 1) {
        memcpy(page.lead_bytes, info.LeadByte, sizeof page.lead_bytes);
    }
    return page;
}

// The bytes of the narrow character at `text` (at least 1).
size_t AnsiCharacterLength(const AnsiCodePage& page, const char* text, size_t available)
{
    if (page.utf8) {
        uint32_t code_point;
        return Utf8Decode(text, available, &code_point);
    }
    unsigned char byte = static_cast<unsigned char>(text[0]);
    for (size_t i = 0; i + 1 < MAX_LEADBYTES && page.lead_bytes[i] != 0; i += 2) {
        if (byte >= page.lead_bytes[i] && byte <= page.lead_bytes[i + 1]) {
            return available >= 2 ? 2 : 1;
        }
    }
    return 1;
}

// One character's UTF-16 units in the ANSI code page: a character the code page lacks becomes '?' (no best fit).
size_t AnsiFromWideCharacter(const AnsiCodePage& page, const uint16_t* units, size_t count, char out[4])
{
    if (page.calls == nullptr) {
        uint32_t code_point;
        Utf16Decode(units, count, &code_point);
        return Utf8Encode(code_point, out);
    }
    int written = page.calls->wide_char_to_multi_byte(CP_ACP, page.utf8 ? 0 : WC_NO_BEST_FIT_CHARS,
                                                      reinterpret_cast<LPCWSTR>(units), static_cast<int>(count), out,
                                                      4, nullptr, nullptr);
    if (written <= 0) {
        out[0] = '?';
        return 1;
    }
    return static_cast<size_t>(written);
}

size_t WideFromAnsiCharacter(const AnsiCodePage& page, const char* bytes, size_t count, uint16_t out[2])
{
    if (page.calls == nullptr) {
        uint32_t code_point;
        Utf8Decode(bytes, count, &code_point);
        return Utf16Encode(code_point, out);
    }
    int written = page.calls->multi_byte_to_wide_char(CP_ACP, 0, bytes, static_cast<int>(count),
                                                      reinterpret_cast<LPWSTR>(out), 2);
    if (written <= 0) {
        out[0] = 0xFFFD;
        return 1;
    }
    return static_cast<size_t>(written);
}

// A string argument: narrow (in the ANSI code page) or wide, terminated or counted.
struct Text {
    const char* narrow;
    const uint16_t* wide;
    size_t count;  // units; SIZE_MAX when terminated by a zero unit
    const AnsiCodePage* ansi;
};

size_t UnitsLeft(const Text& text, size_t at, size_t limit)
{
    size_t left = 0;
    while (left < limit && (text.count == SIZE_MAX ? (text.narrow ? text.narrow[at + left] != 0
                                                                  : text.wide[at + left] != 0)
                                                   : at + left < text.count)) {
        ++left;
    }
    return left;
}

// Reads the character at `at`: its units in the output width. Returns the source units used, 0 at the end.
size_t NextCharacter(const Text& text, size_t at, char out[4], size_t* out_count)
{
    size_t available = UnitsLeft(text, at, 4);
    if (available == 0) {
        return 0;
    }
    if (text.narrow != nullptr) {
        size_t used = AnsiCharacterLength(*text.ansi, text.narrow + at, available);
        memcpy(out, text.narrow + at, used);
        *out_count = used;
        return used;
    }
    uint32_t code_point;
    size_t used = Utf16Decode(text.wide + at, available, &code_point);
    *out_count = AnsiFromWideCharacter(*text.ansi, text.wide + at, used, out);
    return used;
}

size_t NextCharacter(const Text& text, size_t at, uint16_t out[2], size_t* out_count)
{
    size_t available = UnitsLeft(text, at, 4);
    if (available == 0) {
        return 0;
    }
    uint32_t code_point;
    if (text.wide != nullptr) {
        size_t used = Utf16Decode(text.wide + at, available, &code_point);
        memcpy(out, text.wide + at, used * sizeof(uint16_t));
        *out_count = used;
        return used;
    }
    size_t used = AnsiCharacterLength(*text.ansi, text.narrow + at, available);
    *out_count = WideFromAnsiCharacter(*text.ansi, text.narrow + at, used, out);
    return used;
}

// Walks the text as whole characters up to `limit` output units; emits them when sink is not null.
// Returns the output units covered.
template <typename Out>
size_t WalkText(const Text& text, size_t limit, Sink<Out>* sink)
{
    size_t produced = 0;
    size_t at = 0;
    for (;;) {
        Out units[4];
        size_t count = 0;
        size_t used = NextCharacter(text, at, units, &count);
        if (used == 0 || count > limit - produced) {
            return produced;
        }
        if (sink != nullptr) {
            Emit(sink, units, count);
        }
        produced += count;
        at += used;
    }
}

template <typename Out>
void EmitPadded(Sink<Out>* sink, const Spec& spec, const Text& text)
{
    size_t limit = spec.precision < 0 ? SIZE_MAX : static_cast<size_t>(spec.precision);
    size_t size = WalkText<Out>(text, limit, nullptr);
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > size ? spec.width - size : 0;
    if (!spec.left) {
        EmitRepeated<Out>(sink, spec.zero ? '0' : ' ', pad);  // the Microsoft run-time zero-pads text too
    }
    WalkText<Out>(text, limit, sink);
    if (spec.left) {
        EmitRepeated<Out>(sink, ' ', pad);
    }
}

Text NullText(const AnsiCodePage* ansi)
{
    return Text{"(null)", nullptr, SIZE_MAX, ansi};
}

// Whether a %s, %c or %Z conversion takes wide text, from its letter, its length and the format's own width.
bool TakesWide(const Spec& spec, bool wide_format)
{
    bool other_width = spec.conversion == 'S' || spec.conversion == 'C';
    switch (spec.length) {
    case Length::kH:
        return false;
    case Length::kL:
    case Length::kW:
        return true;
    default:
        return wide_format != other_width;
    }
}

template <typename Out>
void FormatString(Sink<Out>* sink, const Spec& spec, Arguments* arguments, bool wide_format,
                  const AnsiCodePage* ansi)
{
    Text text = NullText(ansi);
    if (spec.conversion == 'Z') {
        if (TakesWide(spec, wide_format)) {
            const CountedWide* counted = va_arg(arguments->list, const CountedWide*);
            if (counted != nullptr && counted->Buffer != nullptr) {
                text = Text{nullptr, counted->Buffer, counted->Length / 2u, ansi};
            }
        } else {
            const CountedNarrow* counted = va_arg(arguments->list, const CountedNarrow*);
            if (counted != nullptr && counted->Buffer != nullptr) {
                text = Text{counted->Buffer, nullptr, counted->Length, ansi};
            }
        }
    } else if (TakesWide(spec, wide_format)) {
        const uint16_t* wide = va_arg(arguments->list, const uint16_t*);
        if (wide != nullptr) {
            text = Text{nullptr, wide, SIZE_MAX, ansi};
        }
    } else {
        const char* narrow = va_arg(arguments->list, const char*);
        if (narrow != nullptr) {
            text = Text{narrow, nullptr, SIZE_MAX, ansi};
        }
    }
    EmitPadded(sink, spec, text);
}

template <typename Out>
void FormatCharacter(Sink<Out>* sink, Spec spec, Arguments* arguments, bool wide_format,
                     const AnsiCodePage* ansi)
{
    int value = va_arg(arguments->list, int);
    spec.precision = -1;
    if (TakesWide(spec, wide_format)) {
        uint16_t unit = static_cast<uint16_t>(value);
        EmitPadded(sink, spec, Text{nullptr, &unit, 1, ansi});
    } else {
        char byte = static_cast<char>(value);
        EmitPadded(sink, spec, Text{&byte, nullptr, 1, ansi});
    }
}

uint64_t FetchInteger(Arguments* arguments, Length length, bool is_signed)
{
    switch (length) {
    case Length::kHH:
        return is_signed ? static_cast<uint64_t>(static_cast<signed char>(va_arg(arguments->list, int)))
                         : static_cast<unsigned char>(va_arg(arguments->list, int));
    case Length::kH:
        return is_signed ? static_cast<uint64_t>(static_cast<short>(va_arg(arguments->list, int)))
                         : static_cast<unsigned short>(va_arg(arguments->list, int));
    case Length::kLL:
    case Length::kI64:
    case Length::kJ:
    case Length::kBigL:
        return static_cast<uint64_t>(va_arg(arguments->list, long long));
    case Length::kI:
    case Length::kZ:
    case Length::kT:
        return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(va_arg(arguments->list, intptr_t)))
                         : static_cast<uint64_t>(va_arg(arguments->list, uintptr_t));
    default:  // none, l, I32, w: 32 bits, as on Windows
        return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(va_arg(arguments->list, int)))
                         : va_arg(arguments->list, unsigned int);
    }
}

// Writes sign or prefix, zero padding and digits within the field width.
template <typename Out>
void EmitNumber(Sink<Out>* sink, const Spec& spec, const char* prefix, const char* digits, size_t digit_count,
                size_t precision_zeros, bool zero_pad_allowed)
{
    size_t prefix_length = strlen(prefix);
    size_t size = prefix_length + precision_zeros + digit_count;
    size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > size ? spec.width - size : 0;
    bool zero_pad = spec.zero && !spec.left && zero_pad_allowed;
    if (!spec.left && !zero_pad) {
        EmitRepeated<Out>(sink, ' ', pad);
    }
    EmitAscii(sink, prefix, prefix_length);
    if (zero_pad) {
        EmitRepeated<Out>(sink, '0', pad);
    }
    EmitRepeated<Out>(sink, '0', precision_zeros);
    EmitAscii(sink, digits, digit_count);
    if (spec.left) {
        EmitRepeated<Out>(sink, ' ', pad);
    }
}

template <typename Out>
void FormatInteger(Sink<Out>* sink, const Spec& spec, Arguments* arguments)
{
    char conversion = spec.conversion;
    bool is_signed = conversion == 'd' || conversion == 'i';
    bool negative = false;
    uint64_t value;
    int precision = spec.precision;
    if (conversion == 'p') {
        value = reinterpret_cast<uintptr_t>(va_arg(arguments->list, void*));
        precision = static_cast<int>(sizeof(void*) * 2);
        conversion = 'X';
    } else {
        value = FetchInteger(arguments, spec.length, is_signed);
        if (is_signed && static_cast<int64_t>(value) < 0) {
            negative = true;
            value = 0 - value;
        }
    }
    unsigned base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const char* symbols = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    size_t count = 0;
    for (uint64_t rest = value; rest != 0; rest /= base) {
        digits[sizeof digits - 1 - count++] = symbols[rest % base];
    }
    if (value == 0 && precision != 0) {
        digits[sizeof digits - 1 - count++] = '0';
    }
    const char* prefix = "";
    if (negative) {
        prefix = "-";
    } else if (is_signed && spec.plus) {
        prefix = "+";
    } else if (is_signed && spec.space) {
        prefix = " ";
    } else if (spec.alternate && value != 0 && spec.conversion != 'p') {
        prefix = conversion == 'x' ? "0x" : conversion == 'X' ? "0X" : "";
    }
    size_t zeros = precision > 0 && static_cast<size_t>(precision) > count ? precision - count : 0;
    if (spec.alternate && conversion == 'o' && zeros == 0 && (count == 0 || digits[sizeof digits - count] != '0')) {
        zeros = 1;
    }
    EmitNumber(sink, spec, prefix, digits + sizeof digits - count, count, zeros, spec.precision < 0);
}

template <typename Out>
void FormatFloat(Sink<Out>* sink, const Spec& spec, Arguments* arguments)
{
    double value = spec.length == Length::kBigL ? static_cast<double>(va_arg(arguments->list, long double))
                                                : va_arg(arguments->list, double);
    char lower = static_cast<char>(spec.conversion | 0x20);
    bool upper = spec.conversion != lower;
    bool negative = __builtin_signbit(value) != 0;
    double magnitude = negative ? -value : value;
    bool finite = __builtin_isfinite(value);
    // Large enough for every finite double in fixed form with the capped precision below.
    char digits[512];
    char* end = digits;
    int precision = spec.precision < 0 ? 6 : (spec.precision > 150 ? 150 : spec.precision);
    if (!finite) {
        const char* word = __builtin_isnan(value) ? "nan" : "inf";
        end = digits + strlen(word);
        memcpy(digits, word, end - digits);
    } else if (lower == 'a') {
        memcpy(digits, "0x", 2);
        std::to_chars_result result = spec.precision < 0
            ? std::to_chars(digits + 2, digits + sizeof digits, magnitude, std::chars_format::hex)
            : std::to_chars(digits + 2, digits + sizeof digits, magnitude, std::chars_format::hex, precision);
        end = result.ptr;
    } else {
        std::chars_format style = lower == 'e' ? std::chars_format::scientific
                                  : lower == 'f' ? std::chars_format::fixed
                                                 : std::chars_format::general;
        if (lower == 'g' && precision == 0) {
            precision = 1;
        }
        end = std::to_chars(digits, digits + sizeof digits, magnitude, style, precision).ptr;
        if (spec.alternate && memchr(digits, '.', end - digits) == nullptr) {
            char* exponent = static_cast<char*>(memchr(digits, 'e', end - digits));
            char* at = exponent != nullptr ? exponent : end;
            memmove(at + 1, at, end - at);
            *at = '.';
            ++end;
        }
    }
    if (upper) {
        for (char* at = digits; at != end; ++at) {
            if (*at >= 'a' && *at <= 'z') {
                *at = static_cast<char>(*at - 'a' + 'A');
            }
        }
    }
    const char* prefix = negative ? "-" : spec.plus ? "+" : spec.space ? " " : "";
    EmitNumber(sink, spec, prefix, digits, static_cast<size_t>(end - digits), 0, finite);
}

template <typename In>
bool IsDigit(In unit)
{
    return unit >= '0' && unit <= '9';
}

// Reads a width or precision: digits or '*'. Returns false when the number overflows.
template <typename In>
bool ParseCount(const In** at, Arguments* arguments, int* count, bool* from_argument)
{
    *from_argument = false;
    if (**at == '*') {
        ++*at;
        *count = va_arg(arguments->list, int);
        *from_argument = true;
        return true;
    }
    long long value = 0;
    while (IsDigit(**at)) {
        value = value * 10 + (**at - '0');
        if (value > 0x7FFFFFFF) {
            return false;
        }
        ++*at;
    }
    *count = static_cast<int>(value);
    return true;
}

template <typename In>
bool ParseLength(const In** at, Length* length)
{
    const In* p = *at;
    switch (*p) {
    case 'h':
        *length = p[1] == 'h' ? Length::kHH : Length::kH;
        *at = p + (p[1] == 'h' ? 2 : 1);
        return true;
    case 'l':
        *length = p[1] == 'l' ? Length::kLL : Length::kL;
        *at = p + (p[1] == 'l' ? 2 : 1);
        return true;
    case 'I':
        if (p[1] == '6' && p[2] == '4') {
            *length = Length::kI64;
            *at = p + 3;
        } else if (p[1] == '3' && p[2] == '2') {
            *length = Length::kI32;
            *at = p + 3;
        } else {
            *length = Length::kI;
            *at = p + 1;
        }
        return true;
    case 'j':
        *length = Length::kJ;
        break;
    case 'z':
        *length = Length::kZ;
        break;
    case 't':
        *length = Length::kT;
        break;
    case 'w':
        *length = Length::kW;
        break;
    case 'L':
        *length = Length::kBigL;
        break;
    default:
        *length = Length::kNone;
        return true;
    }
    *at = p + 1;
    return true;
}

// Parses the part after '%'; leaves `at` after the conversion letter. False when malformed.
template <typename In>
bool ParseSpec(const In** at, Arguments* arguments, Spec* spec)
{
    *spec = Spec{false, false, false, false, false, 0, -1, Length::kNone, 0};
    for (;; ++*at) {
        In unit = **at;
        if (unit == '-') {
            spec->left = true;
        } else if (unit == '+') {
            spec->plus = true;
        } else if (unit == ' ') {
            spec->space = true;
        } else if (unit == '#') {
            spec->alternate = true;
        } else if (unit == '0') {
            spec->zero = true;
        } else {
            break;
        }
    }
    bool from_argument;
    if (!ParseCount(at, arguments, &spec->width, &from_argument)) {
        return false;
    }
    if (spec->width < 0) {  // a negative width argument means left alignment
        spec->left = true;
        spec->width = spec->width == INT32_MIN ? INT32_MAX : -spec->width;
    }
    if (**at == '.') {
        ++*at;
        if (!ParseCount(at, arguments, &spec->precision, &from_argument)) {
            return false;
        }
        if (spec->precision < 0) {  // only an argument can be negative: as if no precision were given
            spec->precision = -1;
        }
    }
    ParseLength(at, &spec->length);
    In conversion = **at;
    if (conversion == 0 || conversion > 0x7F || strchr("diouxXcCsSZpeEfFgGaA%", static_cast<char>(conversion)) == nullptr) {
        return false;
    }
    spec->conversion = static_cast<char>(conversion);
    ++*at;
    return true;
}

template <typename Out>
int Format(Out* buffer, size_t capacity, const Out* format, va_list list, bool wide_format)
{
    Sink<Out> sink{buffer, capacity, 0, false};
    AnsiCodePage ansi = CurrentAnsiCodePage();
    Arguments arguments;
    va_copy(arguments.list, list);
    bool bad = format == nullptr;
    const Out* at = format;
    while (!bad && *at != 0) {
        if (*at != '%') {
            const Out* start = at;
            while (*at != 0 && *at != '%') {
                ++at;
            }
            Text literal = sizeof(Out) == 1
                               ? Text{reinterpret_cast<const char*>(start), nullptr, size_t(at - start), &ansi}
                               : Text{nullptr, reinterpret_cast<const uint16_t*>(start), size_t(at - start), &ansi};
            WalkText<Out>(literal, SIZE_MAX, &sink);
            continue;
        }
        ++at;
        Spec spec;
        if (!ParseSpec(&at, &arguments, &spec)) {
            bad = true;
            break;
        }
        switch (spec.conversion) {
        case '%':
            EmitRepeated<Out>(&sink, '%', 1);
            break;
        case 's':
        case 'S':
        case 'Z':
            FormatString(&sink, spec, &arguments, wide_format, &ansi);
            break;
        case 'c':
        case 'C':
            FormatCharacter(&sink, spec, &arguments, wide_format, &ansi);
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            FormatFloat(&sink, spec, &arguments);
            break;
        default:
            FormatInteger(&sink, spec, &arguments);
            break;
        }
    }
    va_end(arguments.list);
    if (capacity > 0) {
        buffer[bad ? 0 : sink.length] = 0;
    }
    if (bad) {
        return WINFMT_BAD_FORMAT;
    }
    return sink.full || capacity == 0 ? WINFMT_DID_NOT_FIT : static_cast<int>(sink.length);
}

}  // namespace
}  // namespace winsim

extern "C" int WinFormatVA(char* buffer, size_t capacity, const char* format, va_list arguments)
{
    return winsim::Format<char>(buffer, capacity, format, arguments, false);
}

extern "C" int WinFormatVW(WCHAR* buffer, size_t capacity, const WCHAR* format, va_list arguments)
{
    static_assert(sizeof(WCHAR) == sizeof(uint16_t));
    return winsim::Format<uint16_t>(reinterpret_cast<uint16_t*>(buffer), capacity,
                                    reinterpret_cast<const uint16_t*>(format), arguments, true);
}

extern "C" int WinFormatA(char* buffer, size_t capacity, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = WinFormatVA(buffer, capacity, format, arguments);
    va_end(arguments);
    return result;
}

extern "C" int WinFormatW(WCHAR* buffer, size_t capacity, const WCHAR* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = WinFormatVW(buffer, capacity, format, arguments);
    va_end(arguments);
    return result;
}

extern "C" void WinFormatSetCodePageCalls(const WinFormatCodePageCalls* calls)
{
    winsim::g_code_page_calls.store(calls);
}
