// Subkeys named after the old string SID renamed by the scan's callback, with everything they hold.
#include "key_support.h"
#include "log_capture.h"
#include "sid_test_support.h"
#include "sidchng/reg.h"

#include <string>

namespace {

// Each char is widened to one WCHAR, which is only right for ASCII text.
std::basic_string<WCHAR> Wide(const std::string& text)
{
    return std::basic_string<WCHAR>(text.begin(), text.end());
}

// Length and MaximumLength are both the size in bytes without the terminator, and the
// UNICODE_STRING borrows text's buffer. The USHORT limits text to fewer than 32768 characters.
UNICODE_STRING Counted(const std::basic_string<WCHAR>& text)
{
    USHORT bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<PWSTR>(text.c_str())};
}

// Each test runs under HKLM\SOFTWARE\Profiles. SetUp creates this key, or opens it if it already
// exists, as root_, and the scan and all the helpers below work relative to it.
class RegRenameTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        EnableToolPrivileges();
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Profiles"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &root_, nullptr),
                  ERROR_SUCCESS);
    }

    void TearDown() override
    {
        // root_ is closed before the base fixture's TearDown runs.
        RegCloseKey(root_);
        LibraryTest::TearDown();
    }

    // A subkey of the root with a class, a title index, a string value and owner, group and DACL.
    void Subkey(const std::string& path, const std::string& className, ULONG titleIndex, const std::string& value,
                const std::string& data, const char* sddl)
    {
        std::basic_string<WCHAR> name = Wide(path);
        std::basic_string<WCHAR> classText = Wide(className);
        UNICODE_STRING counted = Counted(name);
        UNICODE_STRING classCounted = Counted(classText);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, root_, nullptr);
        HANDLE key = nullptr;
        // ZwCreateKey opens the key if it already exists, so a second call with the same path only
        // adds a value. An empty className passes no class at all.
        ASSERT_EQ(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, titleIndex, className.empty() ? nullptr : &classCounted,
                              0, nullptr),
                  STATUS_SUCCESS);
        std::basic_string<WCHAR> valueName = Wide(value);
        std::basic_string<WCHAR> valueData = Wide(data);
        // The data size includes the terminating NUL.
        ASSERT_EQ(RegSetValueExW(static_cast<HKEY>(key), valueName.c_str(), 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(valueData.c_str()),
                                 static_cast<DWORD>((valueData.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        std::vector<BYTE> descriptor = DescriptorFromSddl(sddl);
        ASSERT_EQ(RegSetKeySecurity(static_cast<HKEY>(key), kRegtkOwnerGroupDacl, descriptor.data()), ERROR_SUCCESS);
        ZwClose(key);
    }

    // "<class>/<title index>" of a subkey, or "missing".
    std::string ClassAndTitle(const std::string& path)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, Wide(path).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return "missing";
        }
        // When the node record does not fit in 512 bytes, the query fails and the "[query]" marker
        // is returned.
        BYTE buffer[512];
        ULONG length = 0;
        std::string text = "[query]";
        if (ZwQueryKey(key, KeyNodeInformation, buffer, sizeof buffer, &length) == STATUS_SUCCESS) {
            auto* node = reinterpret_cast<KEY_NODE_INFORMATION*>(buffer);
            text.clear();
            // ClassLength is in bytes, and the class text starts ClassOffset bytes from the start
            // of the record.
            for (ULONG i = 0; i < node->ClassLength / 2; ++i) {
                text += static_cast<char>(reinterpret_cast<const WCHAR*>(buffer + node->ClassOffset)[i]);
            }
            text += "/" + std::to_string(node->TitleIndex);
        }
        RegCloseKey(key);
        return text;
    }

    // A string value of a subkey, or "missing".
    std::string StringValue(const std::string& path, const std::string& value)
    {
        WCHAR data[64] = {};
        // The last WCHAR of data is kept out of the size, so the copied text is always
        // NUL-terminated even when the stored data lacks one.
        DWORD size = sizeof data - sizeof(WCHAR);
        HKEY key = nullptr;
        if (RegOpenKeyExW(root_, Wide(path).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
            return "missing";
        }
        LSTATUS error =
            RegQueryValueExW(key, Wide(value).c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS) {
            return "missing";
        }
        std::string text;
        for (const WCHAR* c = data; *c != 0; ++c) {
            text += static_cast<char>(*c);
        }
        return text;
    }

    HKEY root_ = nullptr;
};

// The third ACE grants access to account 1001 of the old domain, so the renamed key's DACL also
// holds a SID to replace.
constexpr const char* kOwnSddl = "O:BAG:SYD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;S-1-5-21-10-20-30-1001)";

// One key renamed, one kept, one renamed into a key of the new name that exists already; first simulated.
TEST_F(RegRenameTest, KeysOfTheOldStringSidGetTheNewNameWithEverythingTheyHold)
{
    // This sets up three cases: 1001 has a class, a title index and a subkey; the _Classes key
    // differs from the old SID; and 1002 is renamed into a 70-80-90-1002 key that already exists.
    Subkey("S-1-5-21-10-20-30-1001", "UserClass", 7, "ProfileImagePath", "C:\\Users\\a", kOwnSddl);
    Subkey("S-1-5-21-10-20-30-1001\\Sub", "", 0, "V", "below", "O:SYG:SYD:(A;;KA;;;BA)");
    Subkey("S-1-5-21-10-20-30_Classes", "", 0, "V", "kept", "O:BAG:SYD:(A;;KA;;;BA)");
    Subkey("S-1-5-21-10-20-30-1002", "", 3, "Shared", "from the old key", "O:SYG:BAD:(A;;KA;;;BA)");
    Subkey("S-1-5-21-70-80-90-1002", "", 0, "Shared", "from the new key", "O:BAG:SYD:(A;;KA;;;BA)(A;;KA;;;BU)");
    Subkey("S-1-5-21-70-80-90-1002", "", 0, "Only", "new", "O:BAG:SYD:(A;;KA;;;BA)(A;;KA;;;BU)");

    for (bool simulate : {true, false}) {
        sidCtx ctx;
        // SIDCHNG_NAMES lets the callback rename keys. The first pass adds SIDCHNG_SIMULATE and
        // the second writes.
        ASSERT_EQ(sidCtxInit(&ctx, SidOld(), SidNew(), 24,
                             SIDCHNG_NAMES | SIDCHNG_SECURITY | (simulate ? SIDCHNG_SIMULATE : 0), nullptr),
                  0u);
        ClearCapturedLines();
        EXPECT_EQ(regScan(root_, regReplaceSIDCallback, nullptr, &ctx, REGTK_TAKE_OWNERSHIP), 0u);
        EXPECT_EQ(ctx.error, 0u);
        std::string nameLines;
        for (const CapturedLine& line : CapturedLines()) {
            // Only the lines about key names are kept, so the descriptor and value lines of the
            // same scan are left out of the comparison.
            if (line.message.find(" in name ") != std::string::npos) {
                nameLines += line.message + "\n";
            }
        }
        // The context is freed before the simulation branch continues, so both passes release it.
        sidCtxFree(&ctx);
        if (simulate) {
            EXPECT_EQ(nameLines, "Found old SID in name   S-1-5-21-10-20-30-1001 (simulation mode)\n"
                                 "Found old SID in name   S-1-5-21-10-20-30-1002 (simulation mode)\n");
            // Simulation leaves the old key with its class and title index, and creates no new
            // key.
            EXPECT_EQ(ClassAndTitle("S-1-5-21-10-20-30-1001"), "UserClass/7");
            EXPECT_EQ(ClassAndTitle("S-1-5-21-70-80-90-1001"), "missing");
            continue;
        }
        EXPECT_EQ(nameLines, "Replaced old SID in name   S-1-5-21-10-20-30-1001\n"
                             "Replaced old SID in name   S-1-5-21-10-20-30-1002\n");
        EXPECT_EQ(ClassAndTitle("S-1-5-21-10-20-30-1001"), "missing");
        // The class and title index are carried over to the renamed key.
        EXPECT_EQ(ClassAndTitle("S-1-5-21-70-80-90-1001"), "UserClass/7");
        EXPECT_EQ(StringValue("S-1-5-21-70-80-90-1001", "ProfileImagePath"), "C:\\Users\\a");
        EXPECT_EQ(StringValue("S-1-5-21-70-80-90-1001\\Sub", "V"), "below");
        // Owner, group and DACL carried over, the DACL's old SID then replaced like any other.
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Profiles\\S-1-5-21-70-80-90-1001")),
                  "O:BAG:SYD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;S-1-5-21-70-80-90-1001)");
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Profiles\\S-1-5-21-70-80-90-1001\\Sub")), "O:SYG:SYD:(A;;KA;;;BA)");
        // The key named after the old SID with "_Classes" attached is neither renamed nor changed.
        EXPECT_EQ(StringValue("S-1-5-21-10-20-30_Classes", "V"), "kept");
        // Into the existing key: its own value stays, the shared one is overwritten, the old key's descriptor wins.
        EXPECT_EQ(ClassAndTitle("S-1-5-21-10-20-30-1002"), "missing");
        EXPECT_EQ(StringValue("S-1-5-21-70-80-90-1002", "Shared"), "from the old key");
        EXPECT_EQ(StringValue("S-1-5-21-70-80-90-1002", "Only"), "new");
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Profiles\\S-1-5-21-70-80-90-1002")), "O:SYG:BAD:(A;;KA;;;BA)");
    }
}

}  // namespace
