// Failure injection: once, N times, for one argument, and in a child process.
#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "machine_fixture.h"

namespace {

class FailureInjectionTest : public MachineTest {};

// Opens an existing file for reading. Any failure, injected ones included, gives
// INVALID_HANDLE_VALUE.
HANDLE OpenExisting(const char16_t* path)
{
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(FailureInjectionTest, RulesFireAsOftenAsAskedAndOnlyForTheirArgument)
{
    WriteLinuxFile("a.txt", "a");
    WriteLinuxFile("b.txt", "b");
    ASSERT_TRUE(winsim::FailureAdd("CreateFile", ERROR_SHARING_VIOLATION, 2, nullptr));  // both forms, twice
    // The first pass calls the W form and the second the A form, so the single count of 2 is
    // shared by both forms.
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_EQ(i == 0 ? OpenExisting(u"C:\\a.txt") : CreateFileA("C:\\a.txt", GENERIC_READ, 0, nullptr,
                                                                    OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    // The count is used up, so this third open succeeds.
    HANDLE file = OpenExisting(u"C:\\a.txt");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);

    ASSERT_TRUE(winsim::FailureAdd("DeleteFileW", ERROR_ACCESS_DENIED, 0, "c:\\B.TXT"));  // every time, one path
    for (int i = 0; i < 3; ++i) {
        // The rule has a count of 0, so it fails on each of the three tries.
        EXPECT_FALSE(DeleteFileW(u"C:\\b.txt"));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
    EXPECT_FALSE(DeleteFileW(u"b.txt"));  // the same file by a relative name
    EXPECT_TRUE(DeleteFileW(u"C:\\a.txt"));
    EXPECT_TRUE(DeleteFileA("C:\\b.txt"));  // the rule names the W form only

    // Two matching calls pass, the third and fourth fail, the fifth passes again.
    WriteLinuxFile("c.txt", "c");
    ASSERT_TRUE(winsim::FailureAdd("GetFileAttributesA", ERROR_ACCESS_DENIED, 2, "C:\\c.txt", 2));
    // 5 is ERROR_ACCESS_DENIED. Each round also makes a call with another argument, which must not
    // move the rule's pass or fail counts.
    for (DWORD expected : {0u, 0u, 5u, 5u, 0u}) {
        EXPECT_EQ(GetFileAttributesA("C:\\c.txt") == INVALID_FILE_ATTRIBUTES ? GetLastError() : 0u, expected);
        GetFileAttributesA("C:\\other.txt");  // another argument counts for nothing
    }
}

TEST_F(FailureInjectionTest, RulesReachChildProcesses)
{
    // The child program is copied onto the machine's C drive so that CreateProcessW can start it
    // by a C: path.
    std::filesystem::copy_file(WINSIM_TEST_CHILD, Drive("child.exe"));
    WriteLinuxFile("data.txt", "d");
    // Fires once: the first child's open fails and it exits with ERROR_NOT_READY. The rule is then
    // used up, so the second child opens the file and exits with 0.
    ASSERT_TRUE(winsim::FailureAdd("CreateFileW", ERROR_NOT_READY, 1, "C:\\data.txt"));
    for (DWORD expected : {static_cast<DWORD>(ERROR_NOT_READY), DWORD{0}}) {
        std::u16string line = u"C:\\child.exe open:C:\\data.txt";
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process));
        WaitForSingleObject(process.hProcess, INFINITE);
        // A starting value that matches neither expected exit code, so an unread code cannot pass.
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
        EXPECT_EQ(code, expected);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}

TEST_F(FailureInjectionTest, ChecksInsideAnOpenTransactionSeeItsRules)
{
    WriteLinuxFile("a.txt", "a");
    // The rule is added while this process holds an open store transaction. The checks made inside
    // it must still fire once and then pass.
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(winsim::FailureAdd("GetFileAttributesW", ERROR_INVALID_DATA, 1, nullptr));
    EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_NE(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(transaction.Commit());
}

TEST_F(FailureInjectionTest, BadRulesAreRefused)
{
    // An empty call name is refused.
    EXPECT_FALSE(winsim::FailureAdd("", 5, 0, nullptr));
    // An error code of 0 is refused, and the refusal sets ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(winsim::FailureAdd("CreateFileW", 0, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
