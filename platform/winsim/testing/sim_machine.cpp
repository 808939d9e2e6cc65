#include "sim_machine.h"

#include "core/text_conversion.h"
#include "kernel32/file_security.h"
#include "machine/machine_setup.h"
#include "ntdll/drives.h"
#include "ntdll/registry_store.h"
#include "services/service_restart.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

SimMachine::SimMachine(const MachineSpec& spec)
{
    // Saved before CreateTestMachine overwrites WINSIM_ROOT; an unset variable is kept as the
    // empty string, and the destructor reads an empty value as unset.
    const char* previous = getenv("WINSIM_ROOT");
    previous_root_ = previous != nullptr ? previous : "";
    std::string error;
    EXPECT_TRUE(CreateTestMachine(spec, &root_, &error)) << error;
}

SimMachine::~SimMachine()
{
    // Another machine made meanwhile may have taken the process's machine over.
    setenv("WINSIM_ROOT", root_.c_str(), 1);
    // EndProgram erases the handle it ends, so each pass shrinks programs_ by one and the loop
    // stops once every started program has been ended.
    while (!programs_.empty()) {
        EndProgram(programs_.back());
    }
    // Every service process of the machine ends with it (a stop that never completes, or a service such as tidewell
    // that install-run started).
    std::string error;
    // This runs while WINSIM_ROOT still names this machine and before its folder is removed, so
    // the restart acts on this machine's services.
    EXPECT_TRUE(winsim::ScmRestart(&error)) << error;
    RemoveTestMachine(root_);
    if (previous_root_.empty()) {
        unsetenv("WINSIM_ROOT");
    } else {
        setenv("WINSIM_ROOT", previous_root_.c_str(), 1);
    }
}

void SimMachine::AddDrive(char letter, unsigned type, const std::string& label, const std::string& file_system)
{
    std::string error;
    ASSERT_TRUE(winsim::DriveAdd(letter, type, label, file_system, &error)) << error;
    Adopt(std::string(1, letter) + ":\\");
}

void SimMachine::Adopt(const std::string& windows_path) const
{
    winsim::MappedPath mapped;
    EXPECT_TRUE(winsim::MapPath(windows_path, &mapped) && winsim::FileSecurityAdopt(mapped))
        << windows_path << ": error " << GetLastError();
}

void SimMachine::AdoptAll() const
{
    std::string error;
    EXPECT_TRUE(winsim::MachineAdopt(&error)) << error;
}

void SimMachine::EjectMedium(char letter)
{
    std::string error;
    ASSERT_TRUE(winsim::MediumEject(letter, &error)) << error;
}

std::string SimMachine::HostPath(const std::string& windows_path) const
{
    // The first character, uppercased, is the drive folder, and index 1 (the colon) is skipped
    // without being checked. For example, "c:\Temp\a.txt" maps to "<root>/drives/C/Temp/a.txt".
    std::string path = root_ + "/drives/" + std::string(1, static_cast<char>(toupper(windows_path[0])));
    for (size_t i = 2; i < windows_path.size(); ++i) {
        path += windows_path[i] == '\\' ? '/' : windows_path[i];
    }
    return path;
}

void SimMachine::WriteFile(const std::string& windows_path, const std::string& content)
{
    std::string path = HostPath(windows_path);
    // The missing host folders are created so that the write can succeed; Adopt then gives the
    // file and the folders above it their security.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    Adopt(windows_path);
}

bool SimMachine::Exists(const std::string& windows_path) const
{
    return fs::exists(HostPath(windows_path));
}

std::string SimMachine::ReadFile(const std::string& windows_path) const
{
    std::ifstream file(HostPath(windows_path), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void SimMachine::PlaceProgram(const std::string& program, const std::string& windows_path)
{
    std::string path = HostPath(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    // overwrite_existing lets a test place a program again at the same path.
    fs::copy_file(BuildProgram(program), path, fs::copy_options::overwrite_existing);
    Adopt(windows_path);
}

void SimMachine::PlaceTool(const std::string& windows_path)
{
    PlaceProgram("win-tool-standin", windows_path);
}

void SimMachine::InsertMedium(char letter, const std::string& label)
{
    std::string error;
    ASSERT_TRUE(winsim::MediumInsert(letter, label, "CDFS", &error)) << error;
}

ProcessResult SimMachine::Run(const std::string& command_line) const
{
    // The run happens in a separate winsim process, which is handed the root explicitly instead of
    // relying on WINSIM_ROOT.
    return RunProcess({BuildProgram("winsim"), "run", root_, command_line});
}

std::vector<std::string> SimMachine::ToolRuns() const
{
    std::vector<std::string> runs;
    EXPECT_TRUE(wintools::ToolRuns(&runs));
    return runs;
}

std::string WideData(const std::string& text)
{
    winsim::WideString wide = winsim::WideFromUtf8(text);
    // The terminator is included, so the result is (size + 1) * sizeof(WCHAR) bytes. For example,
    // "ab" becomes 6 bytes.
    return std::string(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(WCHAR));
}

void SimMachine::SetRegistryValue(const std::string& key, const std::string& name, unsigned type,
                                  const std::string& bytes)
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin(&winsim::kRegistrySchema));
    winsim::RegKeyId id = 0;
    // Creating the key also opens it when it already exists, giving the id to use for the value; a
    // return of 0 means success.
    ASSERT_EQ(winsim::RegStoreCreateKey(transaction.db, winsim::WideFromUtf8(key), &id, nullptr), 0u);
    ASSERT_EQ(winsim::RegStoreSetValue(transaction.db, id, winsim::WideFromUtf8(name), type, bytes.data(), bytes.size()),
              0u);
    ASSERT_TRUE(transaction.Commit());
}

void SimMachine::SetRegistryString(const std::string& key, const std::string& name, unsigned type,
                                   const std::string& text)
{
    SetRegistryValue(key, name, type, WideData(text));
}

bool SimMachine::ReadRegistryValue(const std::string& key, const std::string& name, unsigned* type,
                                   std::string* bytes) const
{
    winsim::StoreTransaction transaction;
    winsim::RegKeyId id = 0;
    winsim::RegValue value;
    // If the transaction, the key or the value fails, the result is false and *type and *bytes are
    // left as they were.
    if (!transaction.Begin(&winsim::kRegistrySchema) ||
        winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(key), &id) != 0 ||
        winsim::RegStoreQueryValue(transaction.db, id, winsim::WideFromUtf8(name), &value) != 0) {
        return false;
    }
    *type = value.type;
    bytes->assign(value.data.begin(), value.data.end());
    return true;
}

bool SimMachine::RegistryKeyExists(const std::string& key) const
{
    winsim::StoreTransaction transaction;
    winsim::RegKeyId id = 0;
    return transaction.Begin(&winsim::kRegistrySchema) &&
           winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(key), &id) == 0;
}

std::string SimMachine::MachinePath(unsigned* type) const
{
    unsigned stored_type = 0;
    std::string bytes;
    EXPECT_TRUE(ReadRegistryValue(kEnvironmentKey, "PATH", &stored_type, &bytes));
    if (type != nullptr) {
        *type = stored_type;
    }
    // The length is bytes.size() / 2 code units, so an odd trailing byte is dropped. For example,
    // "C:\X" stored with its terminator is 10 bytes, which is 5 units.
    winsim::WideString wide(bytes.size() / sizeof(WCHAR), u'\0');
    memcpy(wide.data(), bytes.data(), wide.size() * sizeof(WCHAR));
    std::string text = winsim::Utf8FromWide(wide.c_str(), wide.size());
    // The text is cut at the first NUL, which removes the stored terminator ("C:\X" keeps 4
    // characters). If there is no NUL, find returns npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

void SimMachine::AddUninstallEntry(const std::string& subkey, const std::string& display_name)
{
    SetRegistryString(std::string(kUninstallKey) + "\\" + subkey, "DisplayName", REG_SZ, display_name);
}

void SimMachine::AddService(const std::string& name, const std::string& command_line, bool start)
{
    // The helper program is copied only once per machine, even when several services name it.
    if (command_line.find("stop-test-service.exe") != std::string::npos && !Exists("C:\\svc\\stop-test-service.exe")) {
        PlaceProgram("stop-test-service", "C:\\svc\\stop-test-service.exe");
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    winsim::WideString wide_name = winsim::WideFromUtf8(name);
    winsim::WideString wide_line = winsim::WideFromUtf8(command_line);
    SC_HANDLE service = CreateServiceW(manager, wide_name.c_str(), wide_name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       wide_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    if (start) {
        // Files the test wrote straight to the drives get their security before the service
        // process starts.
        AdoptAll();
        EXPECT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        // A "refuse-stop" service never reports running, so for it the wait ends on start-pending
        // progress instead.
        bool stays_pending = command_line.find("refuse-stop") != std::string::npos;
        SERVICE_STATUS_PROCESS status = {};
        DWORD needed = 0;
        // The status is polled at most 1000 times, 10 ms apart, which is roughly ten seconds.
        for (int wait = 0; wait < 1000; ++wait) {
            ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                             sizeof status, &needed));
            // A nonzero dwCheckPoint shows that the pending service has reported progress on its
            // own.
            bool settled = stays_pending ? status.dwCheckPoint != 0 : status.dwCurrentState == SERVICE_RUNNING;
            if (settled) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // If the wait ran out, status holds the last state that was queried, so this expectation
        // reports the timeout.
        EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(stays_pending ? SERVICE_START_PENDING : SERVICE_RUNNING));
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void SimMachine::UseVirtualClock()
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "virtual_clock", "1"));
    // Virtual time starts again from zero each time this is called.
    ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "virtual_ms", "0"));
    ASSERT_TRUE(transaction.Commit());
}

long long SimMachine::VirtualMilliseconds() const
{
    winsim::StoreTransaction transaction;
    std::string value;
    EXPECT_TRUE(transaction.Begin() && winsim::StoreGetSetting(transaction.db, "virtual_ms", &value));
    // An empty setting yields -1. Any other text is parsed as decimal milliseconds.
    return value.empty() ? -1 : std::stoll(value);
}

HANDLE SimMachine::StartProgram(const std::string& command_line)
{
    AdoptAll();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessA may write into its command-line buffer, so it is given a writable copy.
    std::string line = command_line;
    EXPECT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << GetLastError();
    // Only the process handle is needed, since EndProgram and the destructor terminate and close
    // it.
    CloseHandle(process.hThread);
    programs_.push_back(process.hProcess);
    return process.hProcess;
}

DWORD SimMachine::RunForExitCode(const std::string& command_line)
{
    AdoptAll();
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::string line = command_line;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "CreateProcessA: " << GetLastError();
        return static_cast<DWORD>(-1);
    }
    // The time limit is converted to whole milliseconds, which is what WaitForSingleObject takes.
    auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(kRunTimeLimit);
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        ADD_FAILURE() << command_line << " still runs after " << limit.count() << " ms";
        // The program is ended with code 1 and waited for, so GetExitCodeProcess then reads that
        // final code instead of a still-running status.
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    // If GetExitCodeProcess fails, -1 stays as the value returned.
    DWORD code = static_cast<DWORD>(-1);
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &code));
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
}

void SimMachine::EndProgram(HANDLE process)
{
    // A handle that is not in programs_ is left alone: it is neither terminated nor closed.
    for (size_t i = 0; i < programs_.size(); ++i) {
        if (programs_[i] == process) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
            CloseHandle(process);
            programs_.erase(programs_.begin() + static_cast<long>(i));
            return;
        }
    }
}

void SimMachine::Reboot()
{
    ProcessResult reboot = RunProcess({BuildProgram("winsim"), "reboot", root_});
    // The output of the reboot process is printed only when its exit code is nonzero.
    ASSERT_EQ(reboot.exit_code, 0) << reboot.out << reboot.err;
}

std::vector<std::string> SimMachine::PendingOperations() const
{
    std::vector<std::string> operations;
    winsim::StoreTransaction transaction;
    EXPECT_TRUE(transaction.Begin());
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(transaction.db, "SELECT source, target FROM pending_operations ORDER BY id", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // A NULL target is a pending delete, which is shown as "(delete)".
        const unsigned char* target = sqlite3_column_text(statement, 1);
        operations.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) + " -> " +
                             (target != nullptr ? reinterpret_cast<const char*>(target) : "(delete)"));
    }
    sqlite3_finalize(statement);
    return operations;
}

std::vector<std::string> SimMachine::ToolRuns(const std::string& prefix) const
{
    std::vector<std::string> selected;
    for (const std::string& run : ToolRuns()) {
        // This is a prefix match; an empty prefix selects every run.
        if (run.compare(0, prefix.size(), prefix) == 0) {
            selected.push_back(run);
        }
    }
    return selected;
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // The search resumes after each match, so matches are counted without overlap. For example,
    // "aa" occurs twice in "aaaa", not three times.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
