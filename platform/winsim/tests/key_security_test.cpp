// Key security on the machine's one access check: what new keys inherit, a key that denies the caller, ownership
// taken with the privilege and the original descriptor restored byte for byte, security by name; and the Win32
// calls standing on the native key handles.
#include <windows.h>

#include <aclapi.h>

#include "machine_fixture.h"
#include "native_key_support.h"
#include "security_test_support.h"

namespace {

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// A key's descriptor as RegGetKeySecurity gives it; empty when it fails.
std::vector<BYTE> KeyDescriptor(HKEY key, SECURITY_INFORMATION information)
{
    DWORD size = 0;
    if (RegGetKeySecurity(key, information, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    return RegGetKeySecurity(key, information, bytes.data(), &size) == ERROR_SUCCESS ? bytes : std::vector<BYTE>();
}

std::string KeySddl(HKEY key, SECURITY_INFORMATION information)
{
    std::vector<BYTE> bytes = KeyDescriptor(key, information);
    return bytes.empty() ? "[failed]" : SddlOf(bytes.data(), information);
}

LSTATUS OpenGuarded(REGSAM access, HKEY* key)
{
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, access, key);
}

class KeySecurityTest : public MachineTest {};

TEST_F(KeySecurityTest, NewKeysInheritFromTheirParent)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Inherits\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // From the root's default: SYSTEM and Administrators full control, Users read, the creator full control.
    EXPECT_EQ(KeySddl(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              "O:BAD:AI(A;CIID;KA;;;SY)(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)(A;ID;KA;;;BA)(A;CIIOID;GA;;;CO)");
    RegCloseKey(key);
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE", 0, KEY_READ, &root), ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(root, DACL_SECURITY_INFORMATION).substr(0, 5), "D:AI(");
    RegCloseKey(root);
}

TEST_F(KeySecurityTest, OwnershipTakenWithThePrivilegeThenTheOriginalRestoredByteForByte)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> original = KeyDescriptor(key, kOwnerGroupDacl);
    ASSERT_FALSE(original.empty());

    // SYSTEM owns the key, and its DACL denies Administrators everything.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    std::vector<BYTE> guarded = DescriptorFromSddl("O:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)");
    ASSERT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, guarded.data()),
              ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    RegCloseKey(key);
    HKEY denied = nullptr;
    for (REGSAM access : {REGSAM{KEY_READ}, REGSAM{READ_CONTROL}, REGSAM{WRITE_OWNER}}) {
        EXPECT_EQ(OpenGuarded(access, &denied), ERROR_ACCESS_DENIED) << access;
    }
    EXPECT_EQ(OpenKey(u"\\Registry\\Machine\\SOFTWARE\\Guarded", KEY_QUERY_VALUE, &denied), STATUS_ACCESS_DENIED);
    EXPECT_EQ(CreateKey(u"\\Registry\\Machine\\SOFTWARE\\Guarded\\Below", KEY_READ, &denied), STATUS_ACCESS_DENIED);

    // SeTakeOwnershipPrivilege grants WRITE_OWNER; the owner may then read and write the DACL.
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_EQ(OpenGuarded(WRITE_OWNER, &key), ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, false));
    std::vector<BYTE> administrators = DescriptorFromSddl("O:BA");
    EXPECT_EQ(RegSetKeySecurity(key, OWNER_SECURITY_INFORMATION, administrators.data()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, administrators.data()), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    ASSERT_EQ(OpenGuarded(READ_CONTROL | WRITE_DAC, &key), ERROR_SUCCESS);  // despite the entry that denies
    std::vector<BYTE> readable = DescriptorFromSddl("D:P(A;CI;KA;;;BA)");
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, readable.data()), ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), "O:BAD:P(A;CI;KA;;;BA)");
    RegCloseKey(key);
    ASSERT_EQ(OpenGuarded(KEY_READ | WRITE_DAC | WRITE_OWNER, &key), ERROR_SUCCESS);

    ASSERT_EQ(RegSetKeySecurity(key, kOwnerGroupDacl, original.data()), ERROR_SUCCESS);
    EXPECT_EQ(KeyDescriptor(key, kOwnerGroupDacl), original);
    RegCloseKey(key);
}

// ZwOpenKeyEx with REG_OPTION_BACKUP_RESTORE: SeBackupPrivilege grants the read rights and SeRestorePrivilege the write
// rights whatever the DACL says, each only while enabled; a missing key is not created.
TEST_F(KeySecurityTest, BackupSemanticsOpenAKeyTheDaclDenies)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Guarded", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    std::vector<BYTE> guarded = DescriptorFromSddl("O:SYG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)");
    ASSERT_EQ(RegSetKeySecurity(key, kOwnerGroupDacl, guarded.data()), ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    RegCloseKey(key);
    std::u16string name = u"\\Registry\\Machine\\SOFTWARE\\Guarded";
    UNICODE_STRING text = Counted(name);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    const ACCESS_MASK kRead = KEY_READ;
    const ACCESS_MASK kWrite = KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER;
    struct Case {
        const WCHAR* privilege;  // enabled for the open, or null
        ACCESS_MASK access;
        ULONG options;
        NTSTATUS status;
    } cases[] = {
        {SE_BACKUP_NAME, kRead, 0, STATUS_ACCESS_DENIED},
        {nullptr, kRead, REG_OPTION_BACKUP_RESTORE, STATUS_ACCESS_DENIED},
        {SE_BACKUP_NAME, kRead, REG_OPTION_BACKUP_RESTORE, STATUS_SUCCESS},
        {SE_BACKUP_NAME, kWrite, REG_OPTION_BACKUP_RESTORE, STATUS_ACCESS_DENIED},
        {SE_RESTORE_NAME, kWrite, REG_OPTION_BACKUP_RESTORE, STATUS_SUCCESS},
        {SE_RESTORE_NAME, kRead, REG_OPTION_BACKUP_RESTORE, STATUS_ACCESS_DENIED},
        {SE_RESTORE_NAME, kWrite, REG_OPTION_VOLATILE, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        if (c.privilege != nullptr) {
            ASSERT_TRUE(SetPrivilege(c.privilege, true));
        }
        HANDLE opened = nullptr;
        EXPECT_EQ(ZwOpenKeyEx(&opened, c.access, &object, c.options), c.status) << c.access << " " << c.options;
        if (opened != nullptr) {
            ZwClose(opened);
        }
        if (c.privilege != nullptr) {
            ASSERT_TRUE(SetPrivilege(c.privilege, false));
        }
    }
    std::u16string missing = u"\\Registry\\Machine\\SOFTWARE\\Missing";
    text = Counted(missing);
    HANDLE opened = nullptr;
    EXPECT_EQ(ZwOpenKeyEx(&opened, kRead, &object, REG_OPTION_BACKUP_RESTORE), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(OpenKey(missing, KEY_READ, &opened), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(KeySecurityTest, SecurityByNameReachesTheKeysBelow)
{
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Named\\Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &child, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> given = DescriptorFromSddl("D:P(A;CI;KR;;;AU)(A;CI;KA;;;BA)");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(given.data(), &present, &dacl, &defaulted));
    EXPECT_EQ(SetNamedSecurityInfoW(const_cast<LPWSTR>(u"MACHINE\\SOFTWARE\\Named"), SE_REGISTRY_KEY,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(KeySddl(child, DACL_SECURITY_INFORMATION), "D:AI(A;CIID;KR;;;AU)(A;CIID;KA;;;BA)");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL read = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(u"machine\\software\\NAMED", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &read, nullptr, &descriptor),
              ERROR_SUCCESS);
    EXPECT_EQ(SddlOf(descriptor, DACL_SECURITY_INFORMATION), "D:PAI(A;CI;KR;;;AU)(A;CI;KA;;;BA)");
    LocalFree(descriptor);
    EXPECT_EQ(GetNamedSecurityInfoW(u"MACHINE\\SOFTWARE\\Missing", SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, &read, nullptr, &descriptor),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
}

TEST_F(KeySecurityTest, Win32CallsStandOnNativeKeys)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Made\\On\\Demand", 0, const_cast<LPWSTR>(u"Kind"), 0,
                              KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(KeyFullName(key), "\\REGISTRY\\MACHINE\\SOFTWARE\\Made\\On\\Demand");  // a native key handle
    HKEY parent = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Made\\On", 0, KEY_READ, &parent), ERROR_SUCCESS);
    WCHAR name[16];
    WCHAR kind[16];
    DWORD name_length = 16;
    DWORD kind_length = 16;
    ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &name_length, nullptr, kind, &kind_length, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Demand");
    EXPECT_EQ(std::u16string(kind), u"Kind");
    ASSERT_EQ(ZwDeleteKey(key), STATUS_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Any", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExW(parent, 0, name, &name_length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
    HANDLE event = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(RegCloseKey(static_cast<HKEY>(event)), ERROR_INVALID_HANDLE);  // not a key
    CloseHandle(event);
}

}  // namespace
