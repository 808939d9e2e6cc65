// The Microsoft printf grammar: every conversion, flags, width, precision, lengths, and the did-not-fit result.
// Narrow text is in the ANSI code page: 1252 without a machine, as on a default machine.
#include "machine_fixture.h"

#include "core/machine_settings.h"
#include "core/machine_store.h"

#include <winfmt.h>

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>

namespace {

// Formats through WinFormatVA into a 256-byte stack buffer. It turns each negative result into a
// marker string, so a table row can compare a failure like any other output. On success it also
// checks that the count equals the text length up to the terminator.
std::string Narrow(const char* format, ...)
{
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    int result = WinFormatVA(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (result < 0) {
        // Any negative result other than WINFMT_BAD_FORMAT is shown as did-not-fit.
        return result == WINFMT_BAD_FORMAT ? "<bad format>" : "<did not fit>";
    }
    EXPECT_EQ(static_cast<size_t>(result), strlen(buffer)) << format;
    return buffer;
}

// Same as Narrow, but the size passed is 256 characters rather than sizeof, because the wide call
// counts its buffer in WCHARs. A buffer of 4 holds "abc" plus the terminator.
std::u16string Wide(const char16_t* format, ...)
{
    WCHAR buffer[256];
    va_list arguments;
    va_start(arguments, format);
    int result = WinFormatVW(buffer, 256, format, arguments);
    va_end(arguments);
    if (result < 0) {
        return result == WINFMT_BAD_FORMAT ? u"<bad format>" : u"<did not fit>";
    }
    EXPECT_EQ(static_cast<size_t>(result), std::u16string(buffer).size());
    return buffer;
}

// Counted wide string: Length and MaximumLength are byte counts, and Buffer need not be
// terminated, so %wZ prints only Length bytes of it.
struct CountedWide {
    USHORT Length;
    USHORT MaximumLength;
    const char16_t* Buffer;
};

// Each Narrow call runs while the array is initialised, so every row is formatted before any
// comparison is made.
struct NarrowCase {
    std::string actual;
    std::string expected;
};

TEST(Format, NarrowConversionsFlagsWidthsAndLengths)
{
    const char16_t wide[] = u"Gr\u00fc\u00dfe \u20ac\U0001F600";
    // Length is in bytes, so 10 selects the five units "Volum"; the X's past it and the terminator
    // must never appear in the output.
    CountedWide counted = {10, 20, u"VolumeXXXXXX"};  // 5 characters of a longer buffer
    // A nonzero Length with a null Buffer; the expected row shows %wZ prints "(null)" for it, as
    // it does for a null structure pointer.
    CountedWide empty_buffer = {4, 4, nullptr};
    // Rows worth tracing: "%05d" of -42 gives "-0042" because the sign counts toward the width of
    // 5. "%05.2d" gives "   07" because a precision makes the 0 flag pad with spaces. A negative
    // "*" width of -4 left-justifies. "%hhu" of 511 keeps only the low byte, 255. "%.0d" of 0
    // prints nothing. "%5%" ignores its width. "%05s" pads strings with zeros. "%99999999999d" is
    // a width no int can hold, so it is rejected as a bad format. "%2147483647d" parses but cannot
    // fit in 256 bytes.
    const NarrowCase cases[] = {
        {Narrow("%d|%i|%u", -42, 17, 4000000000u), "-42|17|4000000000"},
        {Narrow("%5d|%-5d|%05d|%+d|% d|%+d", 42, 42, -42, 42, 42, -1), "   42|42   |-0042|+42| 42|-1"},
        {Narrow("%.3d|%6.3d|%.0d|%05.2d", 7, 7, 0, 7), "007|   007||   07"},
        {Narrow("%x|%X|%#x|%#X|%08x|%#010x|%#x", 0xbeefu, 0xbeefu, 255u, 255u, 0xabu, 0xabu, 0u),
         "beef|BEEF|0xff|0XFF|000000ab|0x000000ab|0"},
        {Narrow("%o|%#o|%#o", 8u, 8u, 0u), "10|010|0"},
        {Narrow("%lu|%ld|%lx", 4294967295u, -2147483647 - 1, 0xDEADBEEFu), "4294967295|-2147483648|deadbeef"},
        {Narrow("%llu|%lli|%I64d|%I64x|%jd", 18446744073709551615ull, -5ll, -9000000000ll, 0x123456789ull,
                static_cast<intmax_t>(1) << 40),
         "18446744073709551615|-5|-9000000000|123456789|1099511627776"},
        {Narrow("%hu|%04hu|%02hu|%hd|%hhu|%hhd", 65535, 7, 123, 65535, 511, 255), "65535|0007|123|-1|255|-1"},
        {Narrow("%I32u|%I32d", 4294967295u, -3), "4294967295|-3"},
        {Narrow("%Id|%#Ix|%zu|%td|%Iu", static_cast<intptr_t>(-3), static_cast<uintptr_t>(0xfeed), size_t{12},
                static_cast<ptrdiff_t>(-9), static_cast<size_t>(5)),
         "-3|0xfeed|12|-9|5"},
        {Narrow("%*d|%-*d|%.*d|%*d", 4, 1, 4, 1, 3, 1, -4, 1), "   1|1   |001|1   "},
        {Narrow("%s|%10s|%-10s|%.3s|%.*s", "text", "right", "left", "truncate", 2, "xyz"),
         "text|     right|left      |tru|xy"},
        {Narrow("%s|%hs|%ws|%ls|%S", "n", "h", u"w", u"l", u"S"), "n|h|w|l|S"},
        {Narrow("%05s|%-05s|%03c", "ab", "ab", 'c'), "000ab|ab   |00c"},
        {Narrow("%ws", wide), "Gr\xfc\xdf" "e \x80??"},  // 1252 lacks the emoji's two units
        {Narrow("%.1ws|%.4ws", u"\u00fc\u00fc", u"\u00fc\u00fc"), "\xfc|\xfc\xfc"},
        {Narrow("%ws|%ws", u"a\xD800z", u"\xDC00"), "a?z|?"},
        {Narrow("%s|%ws|%wZ|%wZ|%wZ", nullptr, nullptr, nullptr, &empty_buffer, &counted),
         "(null)|(null)|(null)|(null)|Volum"},
        {Narrow("[%8wZ]", &counted), "[   Volum]"},
        {Narrow("%c|%C|%wc|%lc|%hc|%3c|%-3c|", 'a', u'\u00e9', u'D', u'E', 'f', 'g', 'h'), "a|\xe9|D|E|f|  g|h  |"},
        {Narrow("100%%|%5%|%c", 'x'), "100%|%|x"},
        {Narrow("%.3f|%f|%.0f|%#.0f|%8.2f|%-8.2f|%+.1f|%08.2f", 1.23456, 2.5, 2.5, 3.0, 3.14159, 3.14159, 1.0, -3.5),
         "1.235|2.500000|2|3.|    3.14|3.14    |+1.0|-0003.50"},
        {Narrow("%e|%.2E|%g|%g|%g|%G", 12345.678, 0.000123, 0.0001, 100000.0, 1e20, 1e-10),
         "1.234568e+04|1.23E-04|0.0001|100000|1e+20|1E-10"},
        {Narrow("%f|%F|%f|%5.1f", 1.0 / 0.0, -1.0 / 0.0, __builtin_nan(""), -0.0), "inf|-INF|nan| -0.0"},
        {Narrow("%a", 1.0), "0x1p+0"},
        {Narrow("%d%", 1), "<bad format>"},
        {Narrow("%n", nullptr), "<bad format>"},
        {Narrow("%q", 1), "<bad format>"},
        {Narrow("%99999999999d", 1), "<bad format>"},
        {Narrow("%2147483647d", 1), "<did not fit>"},
    };
    // A failing row is shown only by its two strings, since rows carry no name.
    for (const NarrowCase& row : cases) {
        EXPECT_EQ(row.actual, row.expected);
    }
    // %p prints uppercase hex with no prefix, padded to two digits per pointer byte: 16 digits on
    // a 64-bit build and 8 on a 32-bit build.
    EXPECT_EQ(Narrow("%p", reinterpret_cast<void*>(0xABCDEF)),
              sizeof(void*) == 8 ? "0000000000ABCDEF" : "00ABCDEF");
    // Width 20 right-justifies the zero pointer: 4 spaces and 16 zeros with 8-byte pointers, or 12
    // spaces and 8 zeros with 4-byte pointers.
    EXPECT_EQ(Narrow("%20p|", nullptr), std::string(20 - 2 * sizeof(void*), ' ') + std::string(2 * sizeof(void*), '0') + "|");
}

struct WideCase {
    std::u16string actual;
    std::u16string expected;
};

TEST(Format, WideFormatsTakeWideStringsByDefault)
{
    CountedWide counted = {8, 8, u"\\??\\C:"};
    // In a wide format, plain %s and %c take wide arguments, while %hs and %S take narrow ones
    // decoded through code page 1252. "%.1s" of the emoji prints nothing and "%.2s" prints it
    // whole, so the precision counts UTF-16 units and a surrogate pair is never split.
    const WideCase cases[] = {
        {Wide(u"%s|%ws|%ls|%hs|%S", u"wide", u"ws", u"ls", "hs", "S"), u"wide|ws|ls|hs|S"},
        {Wide(u"%hs|%S", "Gr\xfc\xdf" "e", "\xe9t\x80"), u"Gr\u00fc\u00dfe|\u00e9t\u20ac"},
        {Wide(u"%hs", "\x81\x9f"), u"\u0081\u0178"},
        {Wide(u"%.1s|%.2s|%.1hs", u"\U0001F600", u"\U0001F600", "\xe9t"), u"|\U0001F600|\u00e9"},
        {Wide(u"%c|%C|%hc|%wc|%3c", u'\u20ac', 'n', 'h', u'w', u'x'), u"\u20ac|n|h|w|  x"},
        {Wide(u"%wZ|%5.2wZ", &counted, &counted), u"\\??\\|   \\?"},
        {Wide(u"%lu|%04hu|%#X|%-4d|%I64u", 4294967295u, 9, 0xabcu, 5, 1ull << 63),
         u"4294967295|0009|0XABC|5   |9223372036854775808"},
        {Wide(u"%.3f|%e", 2.0 / 3.0, -1.5), u"0.667|-1.500000e+00"},
        {Wide(u"%s|%hs", nullptr, nullptr), u"(null)|(null)"},
        {Wide(u"%y", 1), u"<bad format>"},
    };
    // EXPECT_TRUE reports only false on failure, not the two strings.
    for (const WideCase& row : cases) {
        EXPECT_TRUE(row.actual == row.expected);
    }
}

TEST(Format, DidNotFitKeepsTheLeadingCharactersTerminated)
{
    char narrow[6];
    // Five characters and the terminator fill the 6-byte buffer exactly; the result, 5, leaves out
    // the terminator.
    EXPECT_EQ(WinFormatA(narrow, sizeof narrow, "%s", "12345"), 5);
    EXPECT_STREQ(narrow, "12345");
    // Six characters need 7 bytes; the buffer keeps the first five and is still terminated.
    EXPECT_EQ(WinFormatA(narrow, sizeof narrow, "%s", "123456"), WINFMT_DID_NOT_FIT);
    EXPECT_STREQ(narrow, "12345");
    // "1234 and more" stops at the limit after "1234 ", its first five characters.
    EXPECT_EQ(WinFormatA(narrow, sizeof narrow, "%d and more", 1234), WINFMT_DID_NOT_FIT);
    EXPECT_STREQ(narrow, "1234 ");
    // Padding that does not fit stops the output; nothing after it is written.
    EXPECT_EQ(WinFormatA(narrow, sizeof narrow, "%10d|x", 1), WINFMT_DID_NOT_FIT);
    // Only five of the ten padding spaces fit, and the "|x" after them is never reached.
    EXPECT_STREQ(narrow, "     ");
    // A size of 1 leaves room only for the terminator, so any character fails, but the buffer
    // still ends up holding "".
    EXPECT_EQ(WinFormatA(narrow, 1, "x"), WINFMT_DID_NOT_FIT);
    EXPECT_STREQ(narrow, "");
    // Empty output fits in one byte and returns 0, not did-not-fit.
    EXPECT_EQ(WinFormatA(narrow, 1, ""), 0);
    narrow[0] = 'z';
    // With size 0 nothing is written, not even a terminator, so narrow[0] keeps 'z'; even an empty
    // format cannot fit.
    EXPECT_EQ(WinFormatA(narrow, 0, ""), WINFMT_DID_NOT_FIT);
    EXPECT_EQ(narrow[0], 'z');

    WCHAR wide[4];
    EXPECT_EQ(WinFormatW(wide, 4, u"%s", u"abc"), 3);
    // "a", "b" and the two surrogate units need 4 units plus the terminator, which is 5 against a
    // room of 4. The pair is dropped whole, leaving "ab" rather than a lone high surrogate.
    EXPECT_EQ(WinFormatW(wide, 4, u"a%s", u"b\U0001F600"), WINFMT_DID_NOT_FIT);
    EXPECT_TRUE(std::u16string(wide) == u"ab");
    // Unlike the surrogate pair, a number is cut between digits: "12345" leaves "123".
    EXPECT_EQ(WinFormatW(wide, 4, u"%lu", 12345u), WINFMT_DID_NOT_FIT);
    EXPECT_TRUE(std::u16string(wide) == u"123");
}

// On a machine whose ANSI code page is UTF-8, narrow text is UTF-8: a precision or a buffer end never cuts one of
// its characters.
class FormatOnUtf8Machine : public MachineTest {
protected:
    // Switches the stored ANSI code page setting to 65001 after the base fixture has set up and
    // before the test body formats anything. A failed ASSERT here stops SetUp, and the test body
    // is then skipped.
    void SetUp() override
    {
        MachineTest::SetUp();
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, winsim::kSettingAnsiCodePage, "65001"));
        ASSERT_TRUE(transaction.Commit());
    }
};

TEST_F(FormatOnUtf8Machine, NarrowTextIsUtf8)
{
    // Precision counts UTF-8 bytes here. Each ü takes 2 bytes, so a precision of 3 fits one ü
    // rather than one and a half, and 4 fits both. The same holds for a narrow "%.3s" of "üü".
    const NarrowCase cases[] = {
        {Narrow("%ws", u"Gr\u00fc\u00dfe \u20ac\U0001F600"), "Gr\u00fc\u00dfe \u20ac\U0001F600"},
        {Narrow("%.3ws|%.4ws", u"\u00fc\u00fc", u"\u00fc\u00fc"), "\u00fc|\u00fc\u00fc"},
        {Narrow("%.3s|%C", "\u00fc\u00fc", u'\u00e9'), "\u00fc|\u00e9"},
    };
    for (const NarrowCase& row : cases) {
        EXPECT_EQ(row.actual, row.expected);
    }
    // %hs now decodes UTF-8. The lone byte "\xe9" is not a valid sequence and becomes U+FFFD. A
    // precision of 1 is too few for the four-byte emoji, which is dropped rather than split.
    const WideCase wide_cases[] = {
        {Wide(u"%hs|%S", "Gr\xc3\xbc\xc3\x9f" "e", "\xe9t\xe9"), u"Gr\u00fc\u00dfe|\ufffdt\ufffd"},
        {Wide(u"%hs|%.1hs", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"), u"\U0001F600|"},
    };
    for (const WideCase& row : wide_cases) {
        EXPECT_TRUE(row.actual == row.expected);
    }
    // The four-byte sequence does not fit after "ab", so the buffer ends there.
    char narrow[6];
    // "ab", four bytes and the terminator need 7 bytes against 6.
    EXPECT_EQ(WinFormatA(narrow, sizeof narrow, "ab%ws", u"\U0001F600"), WINFMT_DID_NOT_FIT);
    EXPECT_STREQ(narrow, "ab");
}

}  // namespace
