// The machine's code pages: the conversion calls over the tables of 1252, 437 and UTF-8, and the A forms of calls,
// which take the machine's ANSI code page while the Linux names stay UTF-8.
#include "machine_fixture.h"

#include "core/machine_settings.h"
#include "core/machine_store.h"

#include <string>

namespace {

// Converts text through a 16-byte buffer. For CP_UTF8 it passes a null used_default, since the
// call rejects a non-null one there.
std::string ToBytes(UINT code_page, const std::u16string& text, BOOL* used_default)
{
    char buffer[16] = {};
    bool utf8 = code_page == CP_UTF8;
    int length = WideCharToMultiByte(code_page, 0, text.c_str(), static_cast<int>(text.size()), buffer, sizeof buffer,
                                     nullptr, utf8 ? nullptr : used_default);
    // A failed call returns 0 and yields an empty string, so the caller's comparison then fails.
    EXPECT_GT(length, 0) << code_page;
    return std::string(buffer, length > 0 ? length : 0);
}

// MB_ERR_INVALID_CHARS makes bad input fail the call instead of producing U+FFFD.
std::u16string FromBytes(UINT code_page, const std::string& bytes)
{
    WCHAR buffer[16] = {};
    int length = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()),
                                     buffer, 16);
    EXPECT_GT(length, 0) << code_page;
    return std::u16string(buffer, length > 0 ? length : 0);
}

// One character in every form. `used_default` records whether the ANSI conversion fell back to the
// default character.
struct CharacterCase {
    std::u16string wide;
    std::string ansi;  // CP_ACP of a default machine: 1252
    bool used_default;
    std::string oem;  // CP_OEMCP: 437
    std::string utf8;
};

TEST_F(MachineTest, CodePagesConvertCharactersAsWindowsTablesDo)
{
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    // The last case is two UTF-16 units, and each unit becomes its own '?' in 1252 and 437.
    const CharacterCase cases[] = {
        {u"A", "A", false, "A", "A"},
        {u"\u00e9", "\xe9", false, "\x82", "\xc3\xa9"},
        {u"\u20ac", "\x80", false, "?", "\xe2\x82\xac"},
        {u"\u2518", "?", true, "\xd9", "\xe2\x94\x98"},
        {u"\u4e2d", "?", true, "?", "\xe4\xb8\xad"},
        {u"\u0081", "\x81", false, "?", "\xc2\x81"},  // 1252 leaves 0x81 undefined: it stands for U+0081
        {u"\U0001F600", "??", true, "??", "\xf0\x9f\x98\x80"},
    };
    for (const CharacterCase& c : cases) {
        // Starts at -1 so the call must write TRUE or FALSE itself.
        BOOL used_default = -1;
        EXPECT_EQ(ToBytes(CP_ACP, c.wide, &used_default), c.ansi) << c.utf8;
        EXPECT_EQ(used_default, c.used_default ? TRUE : FALSE) << c.utf8;
        EXPECT_EQ(ToBytes(CP_OEMCP, c.wide, &used_default), c.oem) << c.utf8;
        EXPECT_EQ(ToBytes(CP_UTF8, c.wide, nullptr), c.utf8);
        EXPECT_TRUE(FromBytes(CP_UTF8, c.utf8) == c.wide) << c.utf8;
        // The round trip is checked only when no default was used, since '?' does not convert back
        // to the original character.
        if (!c.used_default) {
            EXPECT_TRUE(FromBytes(CP_ACP, c.ansi) == c.wide) << c.utf8;
        }
    }
}

TEST_F(MachineTest, CodePageCallsCheckBuffersFlagsAndInvalidInput)
{
    WCHAR wide[4];
    // "ab" plus é plus the terminator gives 4 units.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xe9", -1, nullptr, 0), 4);  // -1 counts the terminator
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xe9", -1, wide, 4), 4);
    EXPECT_TRUE(std::u16string(wide) == u"ab\u00e9");
    // A 3-unit buffer is one unit short of 4, so the call returns 0 and sets
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xe9", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // A lone 0xE9 byte is an incomplete UTF-8 sequence.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xe9", 2, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xe9", 2, wide, 4), 2);
    EXPECT_EQ(wide[1], u'\ufffd');
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // 932 is none of the machine's code pages.
    EXPECT_EQ(MultiByteToWideChar(932, 0, "a", 1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    char narrow[4];
    BOOL used_default = FALSE;
    // For UTF-8 a non-null used_default pointer is an invalid parameter, even though "a" converts.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 4, nullptr, &used_default), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"\xd800", 1, narrow, 4, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    // The caller's "#" replaces the character that 1252 lacks, and used_default becomes TRUE.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"\u4e2d", 1, narrow, 4, "#", &used_default), 1);
    EXPECT_EQ(narrow[0], '#');
    EXPECT_TRUE(used_default);
}

// The A forms take the ANSI code page, the W forms UTF-16, and both name the same Linux file (UTF-8).
TEST_F(MachineTest, AnsiFormsNameTheFilesOfTheMachinesCodePage)
{
    // In 1252, 0xE9 is é, and the Linux file gets the UTF-8 name checked below.
    HANDLE file = CreateFileA("C:\\caf\xe9.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(std::filesystem::exists(Drive("caf\u00e9.txt")));
    EXPECT_NE(GetFileAttributesW(u"C:\\caf\u00e9.txt"), INVALID_FILE_ATTRIBUTES);
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA("C:\\caf*", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    // The A form of find returns the name converted back to 1252.
    EXPECT_EQ(std::string(found.cFileName), "caf\xe9.txt");
    // A character the code page lacks has no A form: the name the A call sees is another one.
    WriteLinuxFile("\u4e2d.txt", "x");
    find = FindFirstFileA("C:\\*.txt", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // Scans until the "?.txt" entry. If the scan reaches the end first, `found` keeps the last
    // entry and the expectation fails.
    while (std::string(found.cFileName) != "?.txt" && FindNextFileA(find, &found)) {
    }
    FindClose(find);
    EXPECT_EQ(std::string(found.cFileName), "?.txt");
    // "?.txt" names no real file, so the lookup fails.
    EXPECT_EQ(GetFileAttributesA(found.cFileName), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MachineTest, AMachineWithTheUtf8CodePageTakesUtf8InItsAnsiForms)
{
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        // The setting is committed inside braces, so the transaction ends before the calls below
        // read it.
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, winsim::kSettingAnsiCodePage, "65001"));
        ASSERT_TRUE(transaction.Commit());
    }
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
    EXPECT_EQ(GetOEMCP(), static_cast<UINT>(CP_UTF8));
    // With the UTF-8 code page, the A form takes the UTF-8 bytes of é directly.
    ASSERT_TRUE(CreateDirectoryA("C:\\caf\xc3\xa9", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(Drive("caf\u00e9")));
}

}  // namespace
