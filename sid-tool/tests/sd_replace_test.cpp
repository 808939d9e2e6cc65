// Old-domain SIDs replaced in ACLs and in the descriptors of keys, read and written back whole.
#include "core/failure_injection.h"
#include "sidchng/sid.h"
#include "key_support.h"
#include "log_capture.h"
#include "sid_test_support.h"

#include <sddl.h>

#include <random>

namespace {

// Adds nothing to LibraryTest; the tests below build their ACLs and descriptors by hand.
class SdReplaceTest : public LibraryTest {};

// An ACL of revision 4 with one ACE of the type: a plain ACE carries the SID at byte 8, an object ACE (flags 0) at 12.
std::vector<BYTE> AclWithOneAce(BYTE type, const std::vector<BYTE>& sid)
{
    // Types 5 and above are taken as object ACEs: the 4-byte header and 4-byte mask are followed
    // by a 4-byte flags field, and with flags 0 no GUIDs follow, so the SID starts at 12 rather
    // than 8.
    const size_t sidOffset = type >= 5 ? 12 : 8;
    const size_t aceSize = sidOffset + sid.size();
    // For a 28-byte SID such as S-1-5-21-10-20-30-1001 (five sub-authorities), a plain ACE is 36
    // bytes and the ACL 44; an object ACE is 40 and the ACL 48.
    std::vector<BYTE> acl(8 + aceSize, 0);
    acl[0] = 4;
    // Only the low byte of AclSize is set, which holds because these ACLs stay under 256 bytes.
    acl[2] = static_cast<BYTE>(acl.size());
    // AceCount is 1; byte 4 is its low byte.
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

// sidReplaceInAcl should rewrite only allowed and denied ACEs; types 5 and 7 must come back byte
// for byte unchanged with found left at 0.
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
        // 24 is the byte length of kOld: 8 bytes of revision, count and authority plus four 4-byte
        // sub-authorities.
        EXPECT_EQ(sidReplaceInAcl(reinterpret_cast<PACL>(acl.data()), const_cast<BYTE*>(kOld.data()),
                                  const_cast<BYTE*>(kNew.data()), 24, &name, false, &found, "DACL"),
                  0u);
        EXPECT_EQ(found, c.changes ? 1 : 0) << int(c.type);
        EXPECT_EQ(acl, c.changes ? AclWithOneAce(c.type, replaced) : AclWithOneAce(c.type, account)) << int(c.type);
    }
}

TEST_F(SdReplaceTest, OwnerAndGroupOfTheOldDomainTakeTwoWrites)
{
    // Opening the key with ACCESS_SYSTEM_SECURITY needs the security privilege.
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
    ZwClose(GuardedKey(TEXT("Cloned"), "O:S-1-5-21-10-20-30-500G:S-1-5-21-10-20-30-513"
                                       "D:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)"));
    // Enabled again before the open that asks for WRITE_OWNER.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Cloned"), 0,
                            READ_CONTROL | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, &key),
              ERROR_SUCCESS);
    std::basic_string<WCHAR> keyText = TEXT("SOFTWARE\\Cloned");
    UNICODE_STRING keyName = {static_cast<USHORT>(keyText.size() * 2), static_cast<USHORT>(keyText.size() * 2),
                              const_cast<PWSTR>(keyText.c_str())};
    // Starts at 16 bytes, smaller than the key's descriptor, so the read has to grow it, as
    // checked at the end.
    qlsrvBuffer sd;
    ASSERT_TRUE(qlsrvBufferInit(&sd, 16));

    // The last flag asks for simulation: the first pass only logs what it matched, and nothing is
    // written.
    EXPECT_EQ(sidReplaceInKeySD(key, &keyName, const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()), 24,
                                false, true, &sd),
              0u);
    EXPECT_EQ(CapturedText(), "DEBUG Matching SID [5]..-1001 in DACL\n"
                              "DEBUG Matching SID [5]..-500 in owner\n"
                              "INFO Found old SID in key SD SOFTWARE\\Cloned (simulation mode)\n");
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Cloned")),
              "O:S-1-5-21-10-20-30-500G:S-1-5-21-10-20-30-513D:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)");

    ClearCapturedLines();
    // The owner and the DACL entry are replaced by the first write, but the group only turns up on
    // a second pass, so two writes are logged.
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
// A simulation reads a file whose DACL denies the Administrators through backup semantics; where those are not to be
// had either, it reports that only ownership would give access and passes the file over. Nothing is written.
TEST_F(SdReplaceTest, SimulationNeverTakesOwnershipOfAnUnreadableFile)
{
    // A protected DACL that denies the Administrators all file access and allows only SYSTEM.
    const char* kSealed = "O:SYG:S-1-5-21-10-20-30-513D:P(D;;FA;;;BA)(A;;FA;;;SY)";
    WriteLinuxFile("data/sealed.txt", "x");
    // The restore privilege is needed to set SYSTEM as owner, then dropped so it gives no access
    // to the test reads.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl("C:\\data\\sealed.txt", kRegtkOwnerGroupDacl, kSealed), 0u);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
    struct Case {
        const char* what;
        bool backup_privilege;
        const char* log;
    } cases[] = {
        {"backup semantics", true,
         "DEBUG Matching SID [5]..-513 in group\n"
         "INFO Found old SID in file SD C:\\data\\sealed.txt (simulation mode)\n"},
        {"no backup privilege", false,
         "WARN Only ownership would give access to C:\\data\\sealed.txt, passed over (simulation mode)\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, c.backup_privilege));
        // Forces the plain read to be refused once, so the code has to try other routes.
        ASSERT_TRUE(winsim::FailureAdd("GetFileSecurityW", ERROR_ACCESS_DENIED, 1, nullptr));  // as Windows answers
        ClearCapturedLines();
        qlsrvBuffer sd;
        ASSERT_TRUE(qlsrvBufferInit(&sd, 0));
        EXPECT_EQ(sidReplaceInFileSD(TEXT("C:\\data\\sealed.txt"), const_cast<BYTE*>(kOld.data()),
                                     const_cast<BYTE*>(kNew.data()), 24, false, true, &sd),
                  0u)
            << c.what;
        EXPECT_EQ(CapturedText(), c.log) << c.what;
        qlsrvBufferFree(&sd);
        // Backup is re-enabled so that FileSddl can read the sealed file's descriptor.
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
        EXPECT_EQ(FileSddl("C:\\data\\sealed.txt", kRegtkOwnerGroupDacl), kSealed) << c.what;
    }
}

// A SID of the old domain (or, one time in three, of another) with 4 to 6 sub-authorities.
std::vector<BYTE> RandomSid(std::mt19937* random)
{
    // The other domain differs only in its fourth sub-authority (31 against 30), so it shares
    // every byte of kOld's prefix but the last.
    std::vector<BYTE> sid = (*random)() % 3 == 0 ? SidBytes("S-1-5-21-10-20-31") : kOld;
    size_t extra = (*random)() % 3;
    // Byte 1 is the sub-authority count; with extra 2 the count becomes 6 and 8 random bytes are
    // appended, giving a 32-byte SID.
    sid[1] = static_cast<BYTE>(4 + extra);
    for (size_t i = 0; i < 4 * extra; ++i) {
        sid.push_back(static_cast<BYTE>((*random)()));
    }
    return sid;
}

// A self-relative descriptor: owner, group, then a DACL of plain and object ACEs.
std::vector<BYTE> RandomDescriptor(std::mt19937* random)
{
    std::vector<BYTE> owner = RandomSid(random);
    std::vector<BYTE> group = RandomSid(random);
    std::vector<std::vector<BYTE>> aces;
    size_t aclSize = 8;
    // Up to five ACEs; a count of 0 leaves an empty DACL of 8 bytes.
    for (size_t count = (*random)() % 6; count > 0; --count) {
        // Types 0 to 7, of which 5 to 7 use the object layout with the SID at 12.
        BYTE type = static_cast<BYTE>((*random)() % 8);
        std::vector<BYTE> sid = RandomSid(random);
        const size_t sidOffset = type >= 5 ? 12 : 8;
        std::vector<BYTE> ace(sidOffset + sid.size(), 0);
        ace[0] = type;
        ace[2] = static_cast<BYTE>(ace.size());
        ace[4] = 0x3F;
        memcpy(ace.data() + sidOffset, sid.data(), sid.size());
        aclSize += ace.size();
        aces.push_back(ace);
    }
    // 20-byte header: owner offset at 4, group at 8, SACL offset at 12 left 0, DACL offset at 16.
    std::vector<BYTE> sd(20 + owner.size() + group.size() + aclSize, 0);
    sd[0] = 1;
    sd[2] = 0x04;  // SE_DACL_PRESENT
    sd[3] = 0x80;  // SE_SELF_RELATIVE
    DWORD offset = 20;
    memcpy(sd.data() + 4, &offset, 4);
    memcpy(sd.data() + offset, owner.data(), owner.size());
    offset += static_cast<DWORD>(owner.size());
    memcpy(sd.data() + 8, &offset, 4);
    memcpy(sd.data() + offset, group.data(), group.size());
    offset += static_cast<DWORD>(group.size());
    memcpy(sd.data() + 16, &offset, 4);
    BYTE* acl = sd.data() + offset;
    acl[0] = 4;
    // At most 8 + 5 × 44 = 228 bytes, but both bytes of AclSize are written.
    acl[2] = static_cast<BYTE>(aclSize);
    acl[3] = static_cast<BYTE>(aclSize >> 8);
    acl[4] = static_cast<BYTE>(aces.size());
    size_t at = 8;
    for (const std::vector<BYTE>& ace : aces) {
        memcpy(acl + at, ace.data(), ace.size());
        at += ace.size();
    }
    return sd;
}

bool OfOldDomain(const BYTE* sid)
{
    // Compares the authority and first four sub-authorities (22 bytes from byte 2) and needs at
    // least four sub-authorities, so extra random sub-authorities still count as the old domain.
    return sid[1] >= 4 && memcmp(sid + 2, kOld.data() + 2, 22) == 0;
}

// Independent of the code under test: the owner, the group and the SIDs of plain ACEs that hold the old domain.
int OldDomainSidsIn(const std::vector<BYTE>& sd)
{
    DWORD owner, group, dacl;
    memcpy(&owner, sd.data() + 4, 4);
    memcpy(&group, sd.data() + 8, 4);
    memcpy(&dacl, sd.data() + 16, 4);
    int count = OfOldDomain(sd.data() + owner) + OfOldDomain(sd.data() + group);
    const BYTE* acl = sd.data() + dacl;
    size_t at = 8;
    for (BYTE i = 0; i < acl[4]; ++i) {
        // ACE types 0 to 3 are counted as plain, with the SID at 8.
        if (acl[at] <= 3 && OfOldDomain(acl + at + 8)) {
            ++count;
        }
        // Advances by the low byte of AceSize, enough for these ACEs.
        at += acl[at + 2];
    }
    return count;
}

TEST_F(SdReplaceTest, RandomDescriptorsKeepTheirLengthAndLoseEveryOldDomainSidInTwoPasses)
{
    // Silences logging for the thousand rounds.
    qlsrvSetLogCallback(nullptr);
    // A fixed seed makes each round repeat, so a failing round number can be rerun.
    std::mt19937 random(1359);
    UNICODE_STRING name = {0, 0, nullptr};
    for (int round = 0; round < 1000; ++round) {
        const std::vector<BYTE> before = RandomDescriptor(&random);
        std::vector<BYTE> sd = before;
        int passes = 0;
        // Passes continue until one finds nothing, with at most four calls; passes counts the
        // calls made.
        for (int found = 1; found != 0 && passes <= 3; ++passes) {
            found = 0;
            ASSERT_EQ(sidReplaceInSDInternal(sd.data(), const_cast<BYTE*>(kOld.data()), const_cast<BYTE*>(kNew.data()),
                                             24, &name, false, &found),
                      0u)
                << round;
        }
        // The new SID has the same length as the old, so replacement in place never changes the
        // descriptor's size.
        ASSERT_EQ(sd.size(), before.size());
        EXPECT_EQ(OldDomainSidsIn(sd), 0) << "round " << round;
        // More than three calls would mean old-domain SIDs still turned up after two writing
        // passes.
        EXPECT_LE(passes, 3) << "round " << round;  // two passes that write, a third that finds nothing
        // One pass exactly when the descriptor held no old-domain SID to begin with.
        EXPECT_EQ(passes == 1, OldDomainSidsIn(before) == 0) << "round " << round;
    }
}

}  // namespace
