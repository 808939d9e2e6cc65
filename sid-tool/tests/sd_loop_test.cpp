// The read-replace-write loops over file and key descriptors: their buffer growth, the ownership retries, the limit
// of two writes, and each failing call with its line.
#include "core/failure_injection.h"
#include "sidchng/sid.h"
#include "key_support.h"
#include "log_capture.h"
#include "sid_test_support.h"

#include <string>

namespace {

constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
constexpr const char* kFile = "C:\\data\\cloned.txt";
constexpr const WCHAR* kFileW = TEXT("C:\\data\\cloned.txt");
constexpr const char* kFileSddl = "O:SYG:SYD:(A;;FA;;;S-1-5-21-10-20-30-1001)(A;;FA;;;BA)";
constexpr const char* kKeySddl = "O:BAG:SYD:(A;;KA;;;S-1-5-21-10-20-30-1001)(A;;KA;;;BA)";

class SdLoopTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        EnableToolPrivileges();
        qlsrvBufferInit(&sd_, 0);
    }

    void TearDown() override
    {
        qlsrvBufferFree(&sd_);
        LibraryTest::TearDown();
    }

    // HKLM\SOFTWARE\Cloned with kKeySddl, opened with the given access.
    HKEY ClonedKey(ACCESS_MASK access)
    {
        ZwClose(GuardedKey(TEXT("Cloned"), kKeySddl));
        EXPECT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));  // GuardedKey leaves it disabled
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Cloned"), 0, access, &key), ERROR_SUCCESS);
        return key;
    }

    void ClonedFile()
    {
        WriteLinuxFile("data/cloned.txt", "x");
        ASSERT_EQ(SetFileSddl(kFile, kRegtkOwnerGroupDacl, kFileSddl), 0u);
    }

    qlsrvBuffer sd_;
    const std::basic_string<WCHAR> keyText_ = TEXT("SOFTWARE\\Cloned");
    const UNICODE_STRING keyName_ = {static_cast<USHORT>(keyText_.size() * 2), static_cast<USHORT>(keyText_.size() * 2),
                                     const_cast<PWSTR>(keyText_.c_str())};
};

constexpr ACCESS_MASK kKeySdAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY;

// A descriptor that keeps the old SID after every write: here the "new" SID is the old one, so each pass finds it
// again. Two writes, then 1359 on the third pass.
TEST_F(SdLoopTest, OldSidStillThereAfterTwoWritesGives1359)
{
    ClonedFile();
    HKEY key = ClonedKey(kKeySdAccess);
    const std::string matching = "DEBUG Matching SID [5]..-1001 in DACL\n";
    EXPECT_EQ(sidReplaceInKeySD(key, &keyName_, SidOld(), SidOld(), 24, false, false, &sd_),
              static_cast<DWORD>(ERROR_INTERNAL_ERROR));
    EXPECT_EQ(CapturedText(), matching + "DEBUG Replaced old SID in key SD SOFTWARE\\Cloned\n" + matching +
                                  "DEBUG Replaced old SID in key SD SOFTWARE\\Cloned\n" + matching +
                                  "ERROR Failed to replace old SID in key SD SOFTWARE\\Cloned\n");
    ClearCapturedLines();
    EXPECT_EQ(sidReplaceInFileSD(kFileW, SidOld(), SidOld(), 24, false, false, &sd_),
              static_cast<DWORD>(ERROR_INTERNAL_ERROR));
    EXPECT_EQ(CapturedText(), matching + "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n" + matching +
                                  "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n" + matching +
                                  "ERROR Failed to replace old SID in file SD C:\\data\\cloned.txt\n");
    RegCloseKey(key);
}

struct Rule {
    const char* call;
    DWORD error;
};

// Failures of the file calls, made by rules that fire once each, in order: a denied path goes through a handle
// opened with backup semantics, and only where that is refused too through ownership.
TEST_F(SdLoopTest, FileReadsAndWritesWhenDeniedAndTheirFailures)
{
    const std::string matching = "DEBUG Matching SID [5]..-1001 in DACL\n";
    const std::string taking = "INFO Taking ownership of C:\\data\\cloned.txt\n";
    const std::string replaced = "O:SYG:SYD:(A;;FA;;;S-1-5-21-70-80-90-1001)(A;;FA;;;BA)";
    struct Case {
        const char* what;
        std::vector<Rule> rules;
        DWORD result;
        std::string log;
        std::string sddl;  // owner, group and DACL afterwards
    };
    const Case cases[] = {
        {"written at once", {}, 0, matching + "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n", replaced},
        // A handle opened with backup semantics writes what the path may not; the owner stays.
        {"write denied, written through backup semantics",
         {{"SetFileSecurity", ERROR_ACCESS_DENIED}},
         0,
         matching + "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n",
         replaced},
        // The owner taken for the write goes back with the descriptor written.
        {"write denied, backup refused, written as owner",
         {{"SetFileSecurity", ERROR_ACCESS_DENIED}, {"CreateFile", ERROR_ACCESS_DENIED}},
         0,
         matching + taking + "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n",
         replaced},
        {"write denied, backup refused, ownership refused",
         {{"SetFileSecurity", ERROR_ACCESS_DENIED}, {"CreateFile", ERROR_ACCESS_DENIED},
          {"SetNamedSecurityInfo", ERROR_INVALID_OWNER}},
         ERROR_ACCESS_DENIED,
         matching + taking + "ERROR Win API call SetNamedSecurityInfo returned 1307 for C:\\data\\cloned.txt\n" +
             "ERROR Win API call SetFileSecurity returned 5 for C:\\data\\cloned.txt\n",
         kFileSddl},
        // The ownership change stays when the write after it fails.
        {"write denied, backup refused, written as owner fails",
         {{"SetFileSecurity", ERROR_ACCESS_DENIED}, {"CreateFile", ERROR_ACCESS_DENIED},
          {"SetFileSecurity", ERROR_INVALID_OWNER}},
         ERROR_INVALID_OWNER,
         matching + taking + "ERROR Win API call SetFileSecurity returned 1307 for C:\\data\\cloned.txt\n",
         "O:BAG:SYD:(A;;FA;;;S-1-5-21-10-20-30-1001)(A;;FA;;;BA)"},
        {"write fails", {{"SetFileSecurity", ERROR_WRITE_PROTECT}}, ERROR_WRITE_PROTECT,
         matching + "ERROR Win API call SetFileSecurity returned 19 for C:\\data\\cloned.txt\n", kFileSddl},
        {"read fails", {{"GetFileSecurity", ERROR_SHARING_VIOLATION}}, ERROR_SHARING_VIOLATION,
         "ERROR Win API call GetFileSecurity returned 32 for C:\\data\\cloned.txt\n", kFileSddl},
        // A 122 that asks for no more than the buffer has is a failure, not a reason to grow.
        {"read answers 122 without a larger size", {{"GetFileSecurity", ERROR_INSUFFICIENT_BUFFER}},
         ERROR_INSUFFICIENT_BUFFER, "ERROR Win API call GetFileSecurity returned 122 for C:\\data\\cloned.txt\n",
         kFileSddl},
        // Read and written through a handle opened with backup semantics: nothing else of the file changes.
        {"read denied, read through backup semantics",
         {{"GetFileSecurity", ERROR_ACCESS_DENIED}},
         0,
         matching + "DEBUG Replaced old SID in file SD C:\\data\\cloned.txt\n",
         replaced},
        {"read denied, the backup read fails",
         {{"GetFileSecurity", ERROR_ACCESS_DENIED}, {"GetKernelObjectSecurity", ERROR_SHARING_VIOLATION}},
         ERROR_SHARING_VIOLATION,
         "ERROR Win API call GetKernelObjectSecurity returned 32 for C:\\data\\cloned.txt\n", kFileSddl},
        {"read denied, backup refused, ownership refused",
         {{"GetFileSecurity", ERROR_ACCESS_DENIED}, {"CreateFile", ERROR_ACCESS_DENIED},
          {"SetNamedSecurityInfo", ERROR_INVALID_OWNER}},
         ERROR_ACCESS_DENIED,
         taking + "ERROR Win API call SetNamedSecurityInfo returned 1307 for C:\\data\\cloned.txt\n" +
             "ERROR Win API call GetFileSecurity returned 5 for C:\\data\\cloned.txt\n",
         kFileSddl},
        // The read after the ownership step reports its own failure.
        {"read denied, backup refused, read as owner fails",
         {{"GetFileSecurity", ERROR_ACCESS_DENIED}, {"CreateFile", ERROR_ACCESS_DENIED},
          {"GetFileSecurity", ERROR_SHARING_VIOLATION}},
         ERROR_SHARING_VIOLATION,
         taking + "WARN Original security attributes lost for C:\\data\\cloned.txt\n" +
             "ERROR Win API call GetFileSecurity returned 32 for C:\\data\\cloned.txt\n",
         "O:BAG:SYD:(A;;FA;;;S-1-5-21-10-20-30-1001)(A;;FA;;;BA)"},
    };
    for (const Case& c : cases) {
        ClonedFile();
        for (const Rule& rule : c.rules) {
            ASSERT_TRUE(winsim::FailureAdd(rule.call, rule.error, 1, nullptr));
        }
        ClearCapturedLines();
        EXPECT_EQ(sidReplaceInFileSD(kFileW, SidOld(), SidNew(), 24, false, false, &sd_), c.result) << c.what;
        EXPECT_EQ(CapturedText(), c.log) << c.what;
        EXPECT_EQ(FileSddl(kFile, kRegtkOwnerGroupDacl), c.sddl) << c.what;
    }
}

// The key's descriptor is read into a buffer grown to the need plus 256 bytes and kept at that size.
TEST_F(SdLoopTest, KeyDescriptorBufferGrowsByTheNeedPlus256)
{
    HKEY key = ClonedKey(kKeySdAccess);
    const DWORD needed = static_cast<DWORD>(KeyDescriptor(key, kAllParts).size());
    ASSERT_GT(needed, 0u);
    struct Case {
        DWORD start;
        DWORD after;
    };
    const Case cases[] = {{0, needed + 256}, {needed - 1, needed + 256}, {needed, needed}, {needed + 300, needed + 300}};
    for (const Case& c : cases) {
        qlsrvBufferFree(&sd_);
        ASSERT_TRUE(qlsrvBufferInit(&sd_, c.start));
        EXPECT_EQ(sidQueryKeySD(key, &keyName_, &sd_), 0u) << c.start;
        EXPECT_EQ(sd_.size, c.after) << c.start;
        EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(sd_.ptr), static_cast<BYTE*>(sd_.ptr) + needed),
                  KeyDescriptor(key, kAllParts))
            << c.start;
    }
    EXPECT_EQ(CapturedText(), "");
    RegCloseKey(key);
}

TEST_F(SdLoopTest, KeyReadAndWriteFailuresAreReported)
{
    struct Case {
        const char* what;
        ACCESS_MASK access;
        std::vector<Rule> rules;
        DWORD result;
        std::string log;
    };
    const Case cases[] = {
        {"handle without READ_CONTROL", KEY_QUERY_VALUE | ACCESS_SYSTEM_SECURITY, {}, ERROR_ACCESS_DENIED,
         "ERROR Win API call RegGetKeySecurity returned 5 for SOFTWARE\\Cloned\n"},
        {"handle without WRITE_DAC", READ_CONTROL | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, {}, ERROR_ACCESS_DENIED,
         "DEBUG Matching SID [5]..-1001 in DACL\n"
         "ERROR Win API call RegSetKeySecurity returned 5 for SOFTWARE\\Cloned\n"},
        {"read answers 122 without a larger size", kKeySdAccess, {{"RegGetKeySecurity", ERROR_INSUFFICIENT_BUFFER}},
         ERROR_INSUFFICIENT_BUFFER, "ERROR Win API call RegGetKeySecurity returned 122 for SOFTWARE\\Cloned\n"},
        {"write fails", kKeySdAccess, {{"RegSetKeySecurity", ERROR_WRITE_PROTECT}}, ERROR_WRITE_PROTECT,
         "DEBUG Matching SID [5]..-1001 in DACL\n"
         "ERROR Win API call RegSetKeySecurity returned 19 for SOFTWARE\\Cloned\n"},
    };
    for (const Case& c : cases) {
        HKEY key = ClonedKey(c.access);
        for (const Rule& rule : c.rules) {
            ASSERT_TRUE(winsim::FailureAdd(rule.call, rule.error, 1, nullptr));
        }
        ClearCapturedLines();
        EXPECT_EQ(sidReplaceInKeySD(key, &keyName_, SidOld(), SidNew(), 24, false, false, &sd_), c.result) << c.what;
        EXPECT_EQ(CapturedText(), c.log) << c.what;
        EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Cloned")), kKeySddl) << c.what;
        RegCloseKey(key);
    }
}

// Each descriptor and ACL call that fails ends the replacement with its error before anything changed.
TEST_F(SdLoopTest, FailingDescriptorAndAclCallsEndTheReplacement)
{
    const std::vector<BYTE> original =
        DescriptorFromSddl("O:S-1-5-21-10-20-30-500G:SYD:(A;;KA;;;S-1-5-21-10-20-30-1001)S:(AU;SA;KA;;;WD)");
    const UNICODE_STRING name = keyName_;
    for (const char* call : {"GetSecurityDescriptorOwner", "GetSecurityDescriptorGroup", "GetSecurityDescriptorDacl",
                             "GetSecurityDescriptorSacl", "GetAclInformation", "GetAce"}) {
        std::vector<BYTE> sd = original;
        ASSERT_TRUE(winsim::FailureAdd(call, ERROR_INVALID_SECURITY_DESCR, 1, nullptr));
        ClearCapturedLines();
        int found = 0;
        EXPECT_EQ(sidReplaceInSDInternal(sd.data(), SidOld(), SidNew(), 24, &name, false, &found),
                  static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR))
            << call;
        EXPECT_EQ(CapturedText(), std::string("ERROR Win API call ") + call + " returned 1338 for SOFTWARE\\Cloned\n");
        const bool aclCall = std::string(call).rfind("GetAc", 0) == 0;
        EXPECT_EQ(CapturedFunctions(), aclCall ? "sidReplaceInAcl\n" : "sidReplaceInSDInternal\n") << call;
        EXPECT_EQ(found, 0) << call;
        EXPECT_EQ(sd, original) << call;
    }
}

}  // namespace
