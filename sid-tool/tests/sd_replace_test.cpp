// Old-domain SIDs replaced in ACLs and in the descriptors of keys, read and written back whole.
#include "key_support.h"
#include "log_capture.h"
#include "sidchng/sid.h"

#include <sddl.h>

namespace {

class SdReplaceTest : public LibraryTest {};

std::vector<BYTE> SidBytes(const char* text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text;
    std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + 8 + 4 * static_cast<BYTE*>(sid)[1]);
    LocalFree(sid);
    return bytes;
}

const std::vector<BYTE> kOld = SidBytes("S-1-5-21-10-20-30");
const std::vector<BYTE> kNew = SidBytes("S-1-5-21-70-80-90");

// An ACL of revision 4 with one ACE of the type: a plain ACE carries the SID at byte 8, an object ACE (flags 0) at 12.
std::vector<BYTE> AclWithOneAce(BYTE type, const std::vector<BYTE>& sid)
{
    const size_t sidOffset = type >= 5 ? 12 : 8;
    const size_t aceSize = sidOffset + sid.size();
    std::vector<BYTE> acl(8 + aceSize, 0);
    acl[0] = 4;
    acl[2] = static_cast<BYTE>(acl.size());
    acl[4] = 1;
    BYTE* ace = acl.data() + 8;
    ace[0] = type;
    ace[2] = static_cast<BYTE>(aceSize);
    ace[4] = 0xFF;  // mask 0x001F01FF
    ace[5] = 0x01;
    ace[6] = 0x1F;
    memcpy(ace + sidOffset, sid.data(), sid.size());
    return acl;
}

TEST_F(SdReplaceTest, OnlyPlainAcesOfTheAclChange)
{
    const std::vector<BYTE> account = SidBytes("S-1-5-21-10-20-30-1001");
    const std::vector<BYTE> replaced = SidBytes("S-1-5-21-70-80-90-1001");
    UNICODE_STRING name = {0, 0, nullptr};
    struct Case {
        BYTE type;
        bool changes;
    };
    const Case cases[] = {{ACCESS_ALLOWED_ACE_TYPE, true}, {ACCESS_DENIED_ACE_TYPE, true}, {5, false}, {7, false}};
    for (const Case& c : cases) {
        std::vector<BYTE> acl = AclWithOneAce(c.type, account);
        int found = 0;
        EXPECT_EQ(sidReplaceInAcl(reinterpret_cast<PACL>(acl.data()), const_cast<BYTE*>(kOld.data()),
                                  const_cast<BYTE*>(kNew.data()), 24, &name, false, &found, "DACL"),
                  0u);
        EXPECT_EQ(found, c.changes ? 1 : 0) << int(c.type);
        EXPECT_EQ(acl, c.changes ? AclWithOneAce(c.type, replaced) : AclWithOneAce(c.type, account)) << int(c.type);
    }
}

TEST_F(SdReplaceTest, OwnerAndGroupOfTheOldDomainTakeTwoWrites)
{
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
    ZwClose(GuardedKey(TEXT("Cloned"), "O:S-1-5-21-10-20-30-500G:S-1-5-21-10-20-30-513"
                                       "D:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)"));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Cloned"), 0,
                            READ_CONTROL | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, &key),
              ERROR_SUCCESS);
    std::basic_string<WCHAR> keyText = TEXT("SOFTWARE\\Cloned");
    UNICODE_STRING keyName = {static_cast<USHORT>(keyText.size() * 2), static_cast<USHORT>(keyText.size() * 2),
                              const_cast<PWSTR>(keyText.c_str())};
    qlsrvBuffer sd;
    ASSERT_TRUE(qlsrvBufferInit(&sd, 16));

    EXPECT_EQ(sidReplaceInKeySD(key, &keyName, const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()), 24,
                                false, true, &sd),
              0u);
    EXPECT_EQ(CapturedText(), "DEBUG Matching SID [5]..-1001 in DACL\n"
                              "DEBUG Matching SID [5]..-500 in owner\n"
                              "INFO Found old SID in key SD SOFTWARE\\Cloned (simulation mode)\n");
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Cloned")),
              "O:S-1-5-21-10-20-30-500G:S-1-5-21-10-20-30-513D:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)");

    ClearCapturedLines();
    EXPECT_EQ(sidReplaceInKeySD(key, &keyName, const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()), 24,
                                false, false, &sd),
              0u);
    EXPECT_EQ(CapturedText(), "DEBUG Matching SID [5]..-1001 in DACL\n"
                              "DEBUG Matching SID [5]..-500 in owner\n"
                              "DEBUG Replaced old SID in key SD SOFTWARE\\Cloned\n"
                              "DEBUG Matching SID [5]..-513 in group\n"
                              "DEBUG Replaced old SID in key SD SOFTWARE\\Cloned\n");
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Cloned")),
              "O:S-1-5-21-70-80-90-500G:S-1-5-21-70-80-90-513D:(A;;KA;;;S-1-5-21-70-80-90-1001)(A;;KA;;;BA)");
    EXPECT_GT(sd.size, 16u);
    qlsrvBufferFree(&sd);
    RegCloseKey(key);
}

// Under simulation a file that refuses its descriptor still passes through the ownership step, and the descriptor
// read afterwards (with the new owner) is only examined.
TEST_F(SdReplaceTest, SimulationTakesOwnershipOfAnUnreadableFileAndWritesNothingElse)
{
    WriteLinuxFile("data/sealed.txt", "x");
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl("C:\\data\\sealed.txt", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                          DACL_SECURITY_INFORMATION,
                          "O:SYG:S-1-5-21-10-20-30-513D:P(D;;FA;;;BA)(A;;FA;;;SY)"),
              0u);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
    qlsrvBuffer sd;
    ASSERT_TRUE(qlsrvBufferInit(&sd, 0));
    EXPECT_EQ(sidReplaceInFileSD(TEXT("C:\\data\\sealed.txt"), const_cast<BYTE*>(kOld.data()),
                                 const_cast<BYTE*>(kNew.data()), 24, false, true, &sd),
              0u);
    EXPECT_EQ(CapturedText(), "INFO Taking ownership of C:\\data\\sealed.txt\n"
                              "WARN Original security attributes lost for C:\\data\\sealed.txt\n"
                              "DEBUG Matching SID [5]..-513 in group\n"
                              "INFO Found old SID in file SD C:\\data\\sealed.txt (simulation mode)\n");
    EXPECT_EQ(FileSddl("C:\\data\\sealed.txt", OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                     DACL_SECURITY_INFORMATION),
              "O:BAG:S-1-5-21-10-20-30-513D:P(D;;FA;;;BA)(A;;FA;;;SY)");
    qlsrvBufferFree(&sd);
}

}  // namespace
