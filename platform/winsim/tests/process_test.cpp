// Processes: a program of the machine runs with redirected standard handles; exit codes, waiting, search rules.
#include "machine_fixture.h"

#include "testing/machine_effects.h"

#include <vector>

namespace {

class ProcessTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        std::filesystem::create_directories(Drive("Tools"));
        std::filesystem::copy_file(WINSIM_TEST_CHILD, Drive("Tools/child.exe"));
        std::filesystem::copy_file(WINSIM_TEST_CHILD, Drive("Windows/System32/syschild.exe"));
    }

    void TearDown() override
    {
        // What a failed assertion left running.
        for (HANDLE process : running_) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
        }
        running_.clear();
        MachineTest::TearDown();
    }

    // Starts a command line with standard output and error in a log opened for appending; returns the process.
    HANDLE Start(const char16_t* command_line, HANDLE log, DWORD flags = 0)
    {
        std::u16string line = command_line;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = log;
        startup.hStdError = log;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                            &process)) {
            return nullptr;
        }
        EXPECT_NE(process.dwProcessId, 0u);
        EXPECT_EQ(WaitForSingleObject(process.hThread, 0) == WAIT_FAILED, false);
        CloseHandle(process.hThread);
        running_.push_back(process.hProcess);
        return process.hProcess;
    }

    HANDLE OpenLog()
    {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE log = CreateFileW(u"C:\\Windows\\setup.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(log, INVALID_HANDLE_VALUE);
        return log;
    }

    // Waits for the process's end (a process that does not end in time is a failure and is terminated) and
    // closes the handle; the exit code.
    DWORD Finish(HANDLE process)
    {
        std::erase(running_, process);
        DWORD waited = WaitForSingleObject(process, kFinishLimitMs);
        EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
        if (waited != WAIT_OBJECT_0) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        DWORD code = 0xDEAD;
        EXPECT_TRUE(GetExitCodeProcess(process, &code));
        CloseHandle(process);
        return code;
    }

    static constexpr DWORD kFinishLimitMs = 60000;
    std::vector<HANDLE> running_;  // started and not yet finished
};

TEST_F(ProcessTest, OutputLandsInTheRedirectedLogAndTheFullExitCodeComesBack)
{
    HANDLE log = OpenLog();
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(log, "start\n", 6, &written, nullptr));
    HANDLE process = Start(u"C:\\Tools\\child.exe out:hello err:warning image args \"two words\" exit:300", log);
    ASSERT_NE(process, nullptr) << GetLastError();
    EXPECT_EQ(Finish(process), 300u);
    ASSERT_TRUE(WriteFile(log, "end\n", 4, &written, nullptr));
    CloseHandle(log);
    EXPECT_EQ(ReadLinuxFile("Windows/setup.log"),
              // Standard error is unbuffered; standard output into a file is written when the child ends.
              "start\nwarning\nhello\nC:\\Tools\\child.exe\n"
              "C:\\Tools\\child.exe|out:hello|err:warning|image|args|two words|exit:300\nend\n");
}

TEST_F(ProcessTest, StartWithoutAWindowIsRecorded)
{
    HANDLE log = OpenLog();
    HANDLE hidden = Start(u"C:\\Tools\\child.exe exit:0", log, CREATE_NO_WINDOW);
    ASSERT_NE(hidden, nullptr) << GetLastError();
    HANDLE shown = Start(u"C:\\Tools\\child.exe exit:1", log);
    ASSERT_NE(shown, nullptr) << GetLastError();
    EXPECT_EQ(Finish(hidden), 0u);
    EXPECT_EQ(Finish(shown), 1u);
    CloseHandle(log);

    EXPECT_EQ(Effects("hidden-process"), std::vector<std::string>{"C:\\Tools\\child.exe exit:0"});
}

struct SearchCase {
    const char16_t* command_line;
    const char* image;
};

TEST_F(ProcessTest, ProgramsAreFoundByTheWindowsSearchRules)
{
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\Tools"));
    std::filesystem::create_directories(Drive("Program Files/My Tool"));
    std::filesystem::copy_file(WINSIM_TEST_CHILD, Drive("Program Files/My Tool/run me.exe"));
    const SearchCase cases[] = {
        {u"child image", "C:\\Tools\\child.exe"},                                       // current folder, .exe added
        {u"SYSCHILD.EXE image", "C:\\Windows\\System32\\SYSCHILD.EXE"},  // System32, any case, named as given
        {u"\"C:\\Program Files\\My Tool\\run me.exe\" image", "C:\\Program Files\\My Tool\\run me.exe"},
        {u"C:\\Program Files\\My Tool\\run me image", "C:\\Program Files\\My Tool\\run me.exe"},  // unquoted
        {u"..\\Tools\\child image", "C:\\Tools\\child.exe"},
    };
    for (const SearchCase& row : cases) {
        SCOPED_TRACE(row.image);
        std::filesystem::remove(Drive("Windows/setup.log"));
        HANDLE log = OpenLog();
        HANDLE process = Start(row.command_line, log);
        ASSERT_NE(process, nullptr) << GetLastError();
        EXPECT_EQ(Finish(process), 0u);
        CloseHandle(log);
        EXPECT_EQ(ReadLinuxFile("Windows/setup.log"), std::string(row.image) + "\n");
    }
    HANDLE log = OpenLog();
    EXPECT_EQ(Start(u"nothing-here.exe", log), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseHandle(log);
}

TEST_F(ProcessTest, ModuleFileNameIsCutToTheBuffer)
{
    WCHAR image[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, image, MAX_PATH);
    ASSERT_GT(length, 3u);
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), image, MAX_PATH), length);
    WCHAR short_buffer[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, short_buffer, 4), 4u);  // cut: the buffer's size, terminated
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_TRUE(std::u16string(short_buffer) == std::u16string(image, 3));
    EXPECT_EQ(GetModuleFileNameW(nullptr, short_buffer, 0), 0u);
}

TEST_F(ProcessTest, WaitingTerminatingAndSignals)
{
    HANDLE log = OpenLog();
    HANDLE process = Start(u"C:\\Tools\\child.exe wait", log);
    ASSERT_NE(process, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(TerminateProcess(process, 0xE0000001));
    EXPECT_EQ(Finish(process), 0xE0000001u);

    // A second handle from OpenProcess sees the same end and the same full exit code.
    process = Start(u"C:\\Tools\\child.exe wait", log);
    ASSERT_NE(process, nullptr);
    HANDLE opened = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                                GetProcessId(process));
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(TerminateProcess(opened, 0x12345));
    EXPECT_EQ(Finish(opened), 0x12345u);
    EXPECT_EQ(Finish(process), 0x12345u);

    process = Start(u"C:\\Tools\\child.exe crash", log);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(Finish(process), 0xC0000005u);  // a segmentation fault reads as an access violation
    CloseHandle(log);
}

TEST_F(ProcessTest, EnvironmentBlockCurrentFolderAndInheritedHandles)
{
    HANDLE log = OpenLog();
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE shared = CreateFileW(u"C:\\shared.txt", GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    std::string handle = std::to_string(reinterpret_cast<uintptr_t>(shared));
    std::u16string line = u"C:\\Tools\\child.exe env:GREETING env:HOME cwd \"write:" +
                          std::u16string(handle.begin(), handle.end()) + u":through the handle\"";
    const char16_t environment[] = u"GREETING=hello there\0Path=C:\\Windows\0";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                               const_cast<char16_t*>(environment), u"C:\\Windows\\Temp", &startup, &process));
    CloseHandle(process.hThread);
    EXPECT_EQ(Finish(process.hProcess), 0u);
    CloseHandle(shared);
    CloseHandle(log);
    // The block replaces the environment: HOME is gone, the machine (WINSIM_ROOT) stays.
    EXPECT_EQ(ReadLinuxFile("Windows/setup.log"), "GREETING=hello there\nHOME=<unset>\nC:\\Windows\\Temp\n");
    EXPECT_EQ(ReadLinuxFile("shared.txt"), "through the handle");

    std::u16string bad_folder = u"C:\\Tools\\child.exe";
    EXPECT_FALSE(CreateProcessW(nullptr, bad_folder.data(), nullptr, nullptr, FALSE, 0, nullptr, u"C:\\Nowhere",
                                &startup, &process));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(ProcessTest, HandlesThatAreNotInheritedDoNotReachTheChild)
{
    HANDLE log = CreateFileW(u"C:\\private.log", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    HANDLE process = Start(u"C:\\Tools\\child.exe out:lost exit:7", log);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(Finish(process), 7u);
    CloseHandle(log);
    EXPECT_EQ(ReadLinuxFile("private.log"), "");
}

}  // namespace
