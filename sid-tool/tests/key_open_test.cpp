// Keys opened and created below the predefined roots, with the failure levels the flags ask for and the ownership
// fallback for keys that refuse the access asked for.
#include "key_support.h"
#include "log_capture.h"
#include "native_key_support.h"
#include "regtk/regtk_open.h"

namespace {

class KeyOpenTest : public LibraryTest {
protected:
    // What regTakesOwnershipU leaves on a key: the token's user, the built-in Administrator (LA), owns it and alone
    // may use it.
    static std::string TakenSddl(const char* group) { return std::string("O:LAG:") + group + "D:(A;;KA;;;LA)"; }
};

// Admins may read the key but not write it: the open for all access is denied.
constexpr char kReadOnlyForAdmins[] = "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)";
// Administrators are denied every key right, READ_CONTROL included, so without a privilege not
// even the security can be read; only SYSTEM is allowed.
constexpr char kDeniedToAdmins[] = "O:SYG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)";

TEST_F(KeyOpenTest, OwnershipTakenThenTheDescriptorPutBackByteForByte)
{
    std::vector<BYTE> stored;
    // GuardedKey hands back the stored descriptor bytes, which each case compares against after
    // the open.
    ZwClose(GuardedKey(TEXT("Guarded"), kReadOnlyForAdmins, &stored));
    // Taking ownership needs SeTakeOwnershipPrivilege, and making SYSTEM the owner again needs
    // SeRestorePrivilege; without it the write-back fails with 1307, as a later test shows.
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    struct Case {
        DWORD flags;
        const char* log;
    };
    // 0xf003f is KEY_ALL_ACCESS. Both opens are refused, ownership is taken, the key is opened,
    // and the saved descriptor is written back. REGTK_QUIET only drops the INFO line.
    const Case cases[] = {
        {REGTK_TAKE_OWNERSHIP,
         "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
         "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
         "INFO Taking ownership of SOFTWARE\\Guarded\n"
         "DEBUG Finally open SOFTWARE\\Guarded, access=0xf003f\n"},
        {REGTK_TAKE_OWNERSHIP | REGTK_QUIET,
         "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
         "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
         "DEBUG Finally open SOFTWARE\\Guarded, access=0xf003f\n"},
    };
    for (const Case& c : cases) {
        ClearCapturedLines();
        HANDLE key = nullptr;
        // 12345 marks an output the call never wrote; a success must set it to 0.
        DWORD error = 12345;
        ASSERT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Guarded"), KEY_ALL_ACCESS, c.flags, &key, &error))
            << c.flags;
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(CapturedText(), c.log);
        // Equal bytes show that the descriptor saved before the ownership change was restored
        // while the handle stayed open.
        EXPECT_EQ(KeyDescriptor(key, kRegtkOwnerGroupDacl), stored) << c.flags;
        ExpectWritable(key);  // the handle keeps the access it was granted
        ZwClose(key);
    }
}

// A key that denies the Administrators opens with backup and restore semantics where the privileges are enabled,
// and nothing of it changes; where they are not, a simulation reports it and is refused, taking no ownership.
TEST_F(KeyOpenTest, BackupAndRestoreSemanticsBeforeAnyOwnership)
{
    std::vector<BYTE> stored;
    ZwClose(GuardedKey(TEXT("Guarded"), kDeniedToAdmins, &stored));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    // 0x2001b is KEY_READ (0x20019) plus KEY_SET_VALUE (0x2).
    const char* denied = "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0x2001b\n";
    const char* deniedToo =
        "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Guarded, access=0x2001b\n";
    struct Case {
        const char* what;
        bool privileges;  // SeBackupPrivilege and SeRestorePrivilege enabled
        DWORD flags;
        DWORD error;
        std::string log;
    } cases[] = {
        {"backup semantics", true, REGTK_TAKE_OWNERSHIP, 0, denied},
        {"backup semantics in a simulation", true, REGTK_TAKE_OWNERSHIP | REGTK_SIMULATE, 0, denied},
        {"a simulation where only ownership would open it", false, REGTK_TAKE_OWNERSHIP | REGTK_SIMULATE,
         ERROR_ACCESS_DENIED,
         std::string(denied) + deniedToo +
             "WARN Only ownership would give access to SOFTWARE\\Guarded, passed over (simulation mode)\n"},
    };
    // With both privileges the ZwOpenKeyEx retry succeeds, so only the first denial is logged.
    // Without them both opens fail, and the simulation stops at a warning instead of taking
    // ownership.
    for (const Case& c : cases) {
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, c.privileges));
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, c.privileges));
        ClearCapturedLines();
        HANDLE key = nullptr;
        DWORD error = 12345;
        EXPECT_EQ(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Guarded"), KEY_READ | KEY_SET_VALUE, c.flags, &key,
                             &error),
                  c.error == 0)
            << c.what;
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(CapturedText(), c.log) << c.what;
        // Only the successful cases hand back a key to write through.
        if (key != nullptr) {
            ExpectWritable(key);
            ZwClose(key);
        }
        // The key is read back with SeRestorePrivilege on in every case, to show the open changed
        // nothing of the stored descriptor.
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
        HANDLE reader = nullptr;
        ASSERT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Guarded"), READ_CONTROL, REGTK_TAKE_OWNERSHIP,
                               &reader, nullptr));
        EXPECT_EQ(KeyDescriptor(reader, kRegtkOwnerGroupDacl), stored) << c.what;
        ZwClose(reader);
    }
}

TEST_F(KeyOpenTest, SavedDescriptorHandedOutForTheCallerToPutBack)
{
    std::vector<BYTE> stored;
    ZwClose(GuardedKey(TEXT("Kept"), kReadOnlyForAdmins, &stored));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TEXT("SOFTWARE\\Kept"));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, HKEY_LOCAL_MACHINE, nullptr);
    qlsrvBuffer buffer;
    qlsrvBufferInit(&buffer, 0);
    PSECURITY_DESCRIPTOR saved = &buffer;  // must be replaced
    HANDLE key = nullptr;
    // _regOpenKeySaveSec keeps the descriptor it read before taking ownership in buffer and points
    // saved at it, instead of restoring it itself.
    ASSERT_EQ(_regOpenKeySaveSec(&key, KEY_ALL_ACCESS, &attributes, REGTK_TAKE_OWNERSHIP, &buffer,
                                 &saved),
              STATUS_SUCCESS);
    EXPECT_EQ(attributes.Attributes, static_cast<ULONG>(OBJ_CASE_INSENSITIVE));  // the caller's record unchanged
    EXPECT_EQ(attributes.RootDirectory, HKEY_LOCAL_MACHINE);
    ASSERT_EQ(saved, buffer.ptr);
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Kept")), TakenSddl("SY"));  // until the caller writes it back
    EXPECT_EQ(regSetKeySec(key, kRegtkOwnerGroupDacl, saved), 0u);
    EXPECT_EQ(KeyDescriptor(key, kRegtkOwnerGroupDacl), stored);
    // There is no lost-descriptor warning, because the descriptor was saved and only its
    // write-back was left to the caller.
    EXPECT_EQ(CapturedText().find("lost"), std::string::npos);
    qlsrvBufferFree(&buffer);
    ZwClose(key);
}

TEST_F(KeyOpenTest, DescriptorThatCannotBeSavedOrPutBackIsLost)
{
    struct Case {
        const WCHAR* name;
        const char* sddl;
        bool restore_privilege;
        const char* log;
        const char* functions;
    };
    // In both cases the open still succeeds and ends with the same lost-descriptor warning; only
    // the point where saving or restoring stops differs.
    const Case cases[] = {
        // Not even READ_CONTROL, and no SeRestorePrivilege to read through: nothing can be saved.
        {TEXT("Unreadable"), kDeniedToAdmins, false,
         "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Unreadable, access=0x2001b\n"
         "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Unreadable, access=0x2001b\n"
         "WARN Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Unreadable\n"
         "INFO Taking ownership of SOFTWARE\\Unreadable\n"
         "DEBUG Finally open SOFTWARE\\Unreadable, access=0x2001b\n"
         "WARN Original security attributes lost for SOFTWARE\\Unreadable\n",
         "_doOpenCreateKey\n_doOpenCreateKey\n_regOpenCreateKey\n_regOpenCreateKey\n_regOpenCreateKey\n"
         "_regOpenCreateKey\n"},
        // Saved, but SYSTEM may not be made the owner again without SeRestorePrivilege.
        {TEXT("Unrestorable"), kReadOnlyForAdmins, false,
         "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Unrestorable, access=0x2001b\n"
         "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Unrestorable, access=0x2001b\n"
         "INFO Taking ownership of SOFTWARE\\Unrestorable\n"
         "DEBUG Finally open SOFTWARE\\Unrestorable, access=0x2001b\n"
         "ERROR Win API call RegSetKeySecurity returned 1307\n"
         "WARN Original security attributes lost for SOFTWARE\\Unrestorable\n",
         "_doOpenCreateKey\n_doOpenCreateKey\n_regOpenCreateKey\n_regOpenCreateKey\nregSetKeySec\n"
         "_regOpenCreateKey\n"},
    };
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    // Each case guards its key anew, and only the restore privilege varies; the take-ownership
    // privilege stays enabled throughout.
    for (const Case& c : cases) {
        ZwClose(GuardedKey(c.name, c.sddl));
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, c.restore_privilege));
        ClearCapturedLines();
        std::basic_string<WCHAR> path = std::basic_string<WCHAR>(TEXT("SOFTWARE\\")) + c.name;
        HANDLE key = nullptr;
        DWORD error = 12345;
        EXPECT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_SET_VALUE, REGTK_TAKE_OWNERSHIP, &key,
                               &error));
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(CapturedText(), c.log);
        // CapturedFunctions names the function that wrote each log line, one per line, matching
        // the lines of the text.
        EXPECT_EQ(CapturedFunctions(), c.functions);
        // The key keeps what the ownership change wrote; the handle works.
        EXPECT_EQ(KeySddlByName(path.c_str()), TakenSddl("SY"));
        ExpectWritable(key);
        ZwClose(key);
    }
}

TEST_F(KeyOpenTest, SecondDenialIsAnErrorAndNothingIsRestored)
{
    std::vector<BYTE> stored;
    ZwClose(GuardedKey(TEXT("Guarded"), kReadOnlyForAdmins, &stored));
    // Without SeTakeOwnershipPrivilege the ownership change cannot even open the key; the retry still runs, with
    // QUIET cleared.
    HANDLE key = nullptr;
    DWORD error = 12345;
    // REGTK_IGNORE_MISSING does not excuse a denial. QUIET holds only for the first two attempts:
    // the WRITE_OWNER open (0x80000) and the final retry are logged as errors.
    EXPECT_FALSE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Guarded"), KEY_ALL_ACCESS,
                            REGTK_TAKE_OWNERSHIP | REGTK_QUIET | REGTK_IGNORE_MISSING, &key, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(CapturedText(),
              "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
              "DEBUG Native API call ZwOpenKeyEx returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n"
              "ERROR Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0x80000\n"
              "ERROR Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0xf003f\n");
    HKEY reader = nullptr;
    // The key is read through plain RegOpenKeyExW, outside the toolkit, to confirm the ownership
    // change never happened.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Guarded"), 0, READ_CONTROL, &reader), ERROR_SUCCESS);
    EXPECT_EQ(KeyDescriptor(reader, kRegtkOwnerGroupDacl), stored);
    RegCloseKey(reader);
}

TEST_F(KeyOpenTest, FailuresLoggedAtTheLevelTheFlagsAsk)
{
    // This guard lets Administrators read values but not set them, so KEY_READ | KEY_SET_VALUE is
    // denied.
    ZwClose(GuardedKey(TEXT("Guarded"), kReadOnlyForAdmins));
    struct Case {
        const WCHAR* name;
        DWORD flags;
        DWORD error;  // 12345: left as the caller set it
        const char* log;
    };
    const Case cases[] = {
        {TEXT("SOFTWARE\\Missing"), 0, ERROR_FILE_NOT_FOUND,
         "ERROR Native API call ZwOpenKey returned 0XC0000034 for SOFTWARE\\Missing, access=0x2001b\n"},
        {TEXT("SOFTWARE\\Missing"), REGTK_IGNORE_MISSING, 12345,
         "DEBUG Native API call ZwOpenKey returned 0XC0000034 for SOFTWARE\\Missing, access=0x2001b\n"},
        {TEXT("SOFTWARE\\Missing"), REGTK_QUIET, ERROR_FILE_NOT_FOUND,
         "DEBUG Native API call ZwOpenKey returned 0XC0000034 for SOFTWARE\\Missing, access=0x2001b\n"},
        {TEXT("SOFTWARE\\Guarded"), 0, ERROR_ACCESS_DENIED,
         "ERROR Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0x2001b\n"},
        {TEXT("SOFTWARE\\Guarded"), REGTK_IGNORE_MISSING, ERROR_ACCESS_DENIED,
         "ERROR Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0x2001b\n"},
        {TEXT("SOFTWARE\\Guarded"), REGTK_QUIET, ERROR_ACCESS_DENIED,
         "DEBUG Native API call ZwOpenKey returned 0XC0000022 for SOFTWARE\\Guarded, access=0x2001b\n"},
    };
    // For a missing key, REGTK_IGNORE_MISSING leaves the error at 12345 and logs at DEBUG, while
    // REGTK_QUIET logs at DEBUG but still reports 2. A denial is reported whatever IGNORE_MISSING
    // says.
    for (const Case& c : cases) {
        ClearCapturedLines();
        HANDLE key = nullptr;
        DWORD error = 12345;
        EXPECT_FALSE(regOpenKey(HKEY_LOCAL_MACHINE, c.name, KEY_READ | KEY_SET_VALUE, c.flags, &key, &error)) << c.log;
        EXPECT_EQ(error, c.error) << c.log;
        EXPECT_EQ(CapturedText(), c.log);
    }
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Guarded")), "O:SYG:SYD:P(A;CI;KR;;;BA)(A;CI;KA;;;SY)");  // untouched
}

TEST_F(KeyOpenTest, OnlyTheTwoPredefinedRootsAreKnown)
{
    HANDLE key = nullptr;
    DWORD error = 0;
    // HKEY_CURRENT_USER is refused as a root; only HKEY_LOCAL_MACHINE and HKEY_USERS map to
    // \REGISTRY paths here.
    EXPECT_FALSE(regOpenKey(HKEY_CURRENT_USER, TEXT("Software"), KEY_READ, 0, &key, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    ASSERT_EQ(CapturedLines().size(), 1u);
    EXPECT_EQ(CapturedLines()[0].format, "Unrecognized handle %#Ix");
    // HKEY_CURRENT_USER is 0x80000001, and it prints sign-extended because %#Ix shows the handle
    // as a pointer-sized number.
    EXPECT_EQ(CapturedText(), "ERROR Unrecognized handle 0xffffffff80000001\n");
    // HKEY_CLASSES_ROOT fails the same way at the lower call, which returns an NTSTATUS rather
    // than a Win32 code.
    EXPECT_EQ(_regOpenPredefinedKey(&key, HKEY_CLASSES_ROOT), STATUS_INVALID_HANDLE);

    ClearCapturedLines();
    ASSERT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), KEY_READ, 0, &key, &error));
    EXPECT_EQ(KeyFullName(key), "\\REGISTRY\\MACHINE\\SOFTWARE");
    ZwClose(key);
    ASSERT_EQ(_regOpenPredefinedKey(&key, HKEY_USERS), STATUS_SUCCESS);
    EXPECT_EQ(KeyFullName(key), "\\REGISTRY\\USER");
    ZwClose(key);
    EXPECT_EQ(CapturedText(), "");
}

TEST_F(KeyOpenTest, LinkOpenedAsItselfUnlessFollowed)
{
    HANDLE software = nullptr;
    ASSERT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE"), KEY_ALL_ACCESS, 0, &software, nullptr));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TEXT("Target"));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, software, nullptr);
    HANDLE target = nullptr;
    // Target is created first so that the link, made with REG_OPTION_CREATE_LINK, points at an
    // existing key.
    ASSERT_EQ(_regCreateKey(&target, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, 0), STATUS_SUCCESS);
    RtlInitUnicodeString(&name, TEXT("Link"));
    HANDLE link = nullptr;
    ASSERT_EQ(_regCreateKey(&link, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_CREATE_LINK, 0),
              STATUS_SUCCESS);
    std::basic_string<WCHAR> path = TEXT("\\Registry\\Machine\\SOFTWARE\\Target");
    // The REG_LINK value holds the native path without a terminating NUL, so its size is the
    // character count times two.
    ULONG size = static_cast<ULONG>(path.size() * sizeof(WCHAR));
    ASSERT_EQ(SetValue(link, TEXT("SymbolicLinkValue"), REG_LINK, path.data(), size), STATUS_SUCCESS);
    ZwClose(link);
    ZwClose(target);

    struct Case {
        DWORD flags;
        const char* reached;
    };
    for (const Case& c : {Case{0, "\\REGISTRY\\MACHINE\\SOFTWARE\\Link"},
                          Case{REGTK_FOLLOW_LINKS, "\\REGISTRY\\MACHINE\\SOFTWARE\\Target"}}) {
        HANDLE key = nullptr;
        // The lower-case "link" still finds the key Link. Without REGTK_FOLLOW_LINKS the handle is
        // the link key itself.
        ASSERT_TRUE(regOpenKey(software, TEXT("link"), KEY_READ, c.flags, &key, nullptr)) << c.flags;
        EXPECT_EQ(KeyFullName(key), c.reached);
        ZwClose(key);
    }
    // Created through the open call: a second create opens the same key.
    for (int round = 0; round < 2; ++round) {
        HANDLE made = nullptr;
        // REGTK_CREATE opens an existing key as it is, so the second round reaches the same Made
        // key and logs nothing.
        ASSERT_TRUE(regOpenKey(software, TEXT("Made"), KEY_ALL_ACCESS, REGTK_CREATE, &made, nullptr)) << round;
        EXPECT_EQ(KeyFullName(made), "\\REGISTRY\\MACHINE\\SOFTWARE\\Made");
        ZwClose(made);
    }
    EXPECT_EQ(CapturedText(), "");
    ZwClose(software);
}

}  // namespace
