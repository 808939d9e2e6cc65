// The failures the service and its verbs meet, each on a machine of its own: what the service manager records for the
// service and its process, what the event log and the debug log keep, what a verb prints and ends with, and whether
// the prompts it started are reached at its stop.
#include "discwarden_machine.h"

#include "core/failure_injection.h"
#include "testing/volume_guid_path.h"
#include "process_table.h"
#include "text_lines.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <fstream>

namespace {

enum class Scenario {
    kStart,         // the service is started
    kStop,          // the service runs, and the failure comes with its stop
    kInstall,       // `install` on a new machine, then `install` again without the failure
    kInstallRun,    // `install-run` on a new machine
    kArrival,       // a tools disc arrives in D:; its installer ends with 3
    kConsoleStart,  // `instal`, mistyped, from a console while the service runs with its debug log
    kQuickStop,     // the reboot prompt in the Administrator's session; the service is stopped as soon as it runs
};

struct Case {
    const char* name;
    Scenario scenario;
    const char* call;      // the failing call, or null
    DWORD error;
    unsigned times;        // how many calls fail, 0: every one
    const char* argument;  // the argument the call fails for, or null
    // Lines the outcome holds, or with "!" in front does not hold. In them and in `argument`, "{D}" stands for D:'s
    // volume GUID path.
    std::vector<std::string> outcome;
};

// The case's name in the test's name and in its messages.
void PrintTo(const Case& test, std::ostream* out)
{
    *out << test.name;
}

const char kPrompt[] = "C:\\Program Files\\Qemu-ga\\Pealwick.exe";
const char* const kRegistrationValues[][2] = {{kServiceKey, "Description"},
                                              {kServiceKey, "DebugLog"},
                                              {kSourceKey, "CategoryCount"},
                                              {kSourceKey, "TypesSupported"},
                                              {kSourceKey, "EventMessageFile"}};

std::string Replaced(std::string text, const std::string& guid)
{
    for (size_t at = text.find("{D}"); at != std::string::npos; at = text.find("{D}", at + guid.size())) {
        text.replace(at, 3, guid);
    }
    return text;
}

// Whether an outcome line is `line`, or begins with it and a blank.
bool Holds(const std::string& outcome, const std::string& line)
{
    for (const std::string& noted : TextLines(outcome)) {
        if (noted == line || noted.rfind(line + " ", 0) == 0) {
            return true;
        }
    }
    return false;
}

bool Gone(DWORD pid)
{
    ProcessEntry entry;
    return pid == 0 || !ProcessRead(static_cast<pid_t>(pid), &entry) || entry.state == 'Z';
}

// Polls every 50 ms, at most `seconds`, until `done` holds; whether it does.
template <typename Done>
bool Within(int seconds, Done done)
{
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) {
            return true;
        }
        Sleep(50);
    }
    return done();
}

// Whether every thread of process `pid` sleeps, seen twice 50 ms apart: a thread that has written a line just before
// a wait is in that wait only once it sleeps (runnable, it may still be on its way there).
bool AllThreadsAsleep(DWORD pid)
{
    auto asleep = [pid] {
        std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        DIR* folder = opendir(tasks.c_str());
        if (folder == nullptr) {
            return false;
        }
        bool all = true;
        for (dirent* entry = readdir(folder); entry != nullptr && all; entry = readdir(folder)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            std::ifstream stat(tasks + "/" + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            size_t end = line.rfind(')');
            all = end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
        }
        closedir(folder);
        return all;
    };
    if (!asleep()) {
        return false;
    }
    Sleep(50);
    return asleep();
}

// The live processes of the machine's reboot prompt, found by the Linux image they run.
std::vector<pid_t> PromptProcesses(const DiscwardenMachine& machine)
{
    struct stat prompt;
    std::vector<pid_t> found;
    if (stat(machine.HostPath(kPrompt).c_str(), &prompt) != 0) {
        return found;
    }
    for (const ProcessEntry& entry : ProcessTable()) {
        struct stat image;
        std::string exe = "/proc/" + std::to_string(entry.pid) + "/exe";
        if (entry.state != 'Z' && stat(exe.c_str(), &image) == 0 && image.st_dev == prompt.st_dev &&
            image.st_ino == prompt.st_ino) {
            found.push_back(entry.pid);
        }
    }
    return found;
}

// `winsim dump`: the whole machine, line by line, but for the store's own counters of row numbers, which only grow.
std::vector<std::string> MachineDump(const DiscwardenMachine& machine)
{
    std::vector<std::string> lines;
    bool counters = false;
    for (const std::string& line : TextLines(RunProcess({BuildProgram("winsim"), "dump", machine.root()}).out)) {
        counters = line == "[sqlite_sequence]" || (counters && line.rfind("  ", 0) == 0);
        if (!counters) {
            lines.push_back(line);
        }
    }
    return lines;
}

class Failures : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        machine_.AddDrive('D', DRIVE_CDROM, "", "CDFS");
        machine_.EjectMedium('D');
        guid_ = GuidPathOf(u"D:\\");
        Scenario scenario = GetParam().scenario;
        if (scenario != Scenario::kInstall && scenario != Scenario::kInstallRun) {
            ASSERT_EQ(machine_.RunMonitor("install").exit_code, 0);
            machine_.SetDebugLog(1);
        }
    }

    void Inject()
    {
        const Case& test = GetParam();
        if (test.call != nullptr) {
            std::string argument = test.argument != nullptr ? Replaced(test.argument, guid_) : "";
            ASSERT_TRUE(winsim::FailureAdd(test.call, test.error, test.times,
                                           test.argument != nullptr ? argument.c_str() : nullptr));
        }
    }

    void Note(const std::string& line) { outcome_ += line + "\n"; }

    // The service's state and exit code as the manager keeps them, and whether its process `pid` is gone.
    void NoteService(const MonitorService& service, DWORD pid)
    {
        SERVICE_STATUS_PROCESS status = service.Status();
        Note("state " + std::to_string(status.dwCurrentState) + " exit " + std::to_string(status.dwWin32ExitCode));
        Note(Within(5, [pid] { return Gone(pid); }) ? "process ended" : "process alive");
    }

    void NoteEvents()
    {
        for (const std::string& line : TextLines(machine_.Events())) {
            size_t text = line.find("category 0: ");
            Note("event " + (text == std::string::npos ? line : line.substr(text + 12)));
        }
    }

    // Starts the service and waits until it runs (with `running`) or has left its start.
    DWORD StartService(const MonitorService& service, bool running)
    {
        EXPECT_TRUE(service.Start()) << GetLastError();
        DWORD pid = service.Status().dwProcessId;
        Within(10, [&] {
            DWORD state = service.Status().dwCurrentState;
            return running ? state == SERVICE_RUNNING : state != SERVICE_START_PENDING;
        });
        return pid;
    }

    void StopService(const MonitorService& service)
    {
        service.Stop();
        Within(10, [&] { return service.Status().dwCurrentState == SERVICE_STOPPED; });
    }

    void Start()
    {
        MonitorService service;
        Inject();
        DWORD pid = StartService(service, false);
        NoteService(service, pid);
        NoteEvents();
        if (service.Status().dwCurrentState == SERVICE_RUNNING) {
            StopService(service);
        }
    }

    void Stop()
    {
        MonitorService service;
        DWORD pid = StartService(service, true);
        Inject();
        StopService(service);
        NoteService(service, pid);
        NoteEvents();
    }

    void InstallTwice() { Install("install"); }
    void InstallRun() { Install("install-run"); }

    // Whatever the failing run leaves, nothing that was on the machine before it is gone.
    void Install(const char* verb)
    {
        std::vector<std::string> before = MachineDump(machine_);
        Inject();
        ProcessResult run = machine_.RunMonitor(verb);
        Note("exit " + std::to_string(run.exit_code));
        for (const std::string& line : TextLines(run.out)) {
            Note("out " + line);
        }
        std::vector<std::string> after = MachineDump(machine_);
        for (const std::string& line : before) {
            if (std::find(after.begin(), after.end(), line) == after.end()) {
                Note("lost " + line);
            }
        }
        Note(machine_.RegistryKeyExists(kServiceKey) ? "service registered" : "service absent");
        if (GetParam().scenario == Scenario::kInstall) {
            Note("again exit " + std::to_string(machine_.RunMonitor(verb).exit_code));
            for (const auto& value : kRegistrationValues) {
                unsigned type = 0;
                std::string bytes;
                bool present = machine_.ReadRegistryValue(value[0], value[1], &type, &bytes);
                Note(std::string(present ? "value " : "no value ") + value[1]);
            }
        }
    }

    void Arrival()
    {
        machine_.PlaceInstaller("D:\\openlark.exe", 3);
        MonitorService service;
        DWORD pid = StartService(service, true);
        ASSERT_TRUE(machine_.WaitForLine("SvcMain: waiting for stop event", 1));
        ASSERT_TRUE(Within(10, [pid] { return AllThreadsAsleep(pid); }));  // its own wait is made
        Inject();
        machine_.DriveVerb({"insert", "D", "--label", "ql-tools-win"});
        Within(15, [&] {
            std::string events = machine_.Events();
            return events.find("GuestToolsInstall") != std::string::npos ||
                   events.find("Failed to get label") != std::string::npos;
        });
        for (const std::string& run : Effects("hidden-process")) {
            Note("ran " + run);
        }
        NoteEvents();
        StopService(service);
    }

    void ConsoleStart()
    {
        MonitorService service;
        StartService(service, true);
        ASSERT_TRUE(machine_.WaitForLine("SvcMain: waiting for stop event", 1));
        std::string before = machine_.ReadFile(kLog);
        Note("exit " + std::to_string(machine_.RunMonitor("instal").exit_code));
        Note(machine_.ReadFile(kLog) == before ? "log kept" : "log cut");
        NoteEvents();
        StopService(service);
        Note(machine_.Log().size() > Narrow(before).size() &&
                     machine_.Log().compare(0, Narrow(before).size(), Narrow(before)) == 0
                 ? "log goes on"
                 : "log restarted");
    }

    void QuickStop()
    {
        machine_.PlaceProgram("Pealwick", kPrompt);
        MonitorService service;
        StartService(service, true);
        StopService(service);
        Note(Within(5, [&] { return PromptProcesses(machine_).empty(); }) ? "prompt ended" : "prompt running");
        for (pid_t left : PromptProcesses(machine_)) {
            kill(left, SIGKILL);
        }
    }

    void RunScenario()
    {
        using Run = void (Failures::*)();
        // In the order of Scenario.
        const Run runs[] = {&Failures::Start,   &Failures::Stop,         &Failures::InstallTwice, &Failures::InstallRun,
                            &Failures::Arrival, &Failures::ConsoleStart, &Failures::QuickStop};
        (this->*runs[static_cast<int>(GetParam().scenario)])();
    }

    DiscwardenMachine machine_;
    std::string guid_;
    std::string outcome_;
};

TEST_P(Failures, AreReportedAndLeaveNothingStuck)
{
    RunScenario();
    for (const std::string& expected : GetParam().outcome) {
        bool absent = expected[0] == '!';
        std::string line = Replaced(absent ? expected.substr(1) : expected, guid_);
        EXPECT_NE(Holds(outcome_, line), absent) << line << "\n--- outcome\n" << outcome_;
    }
}

const Case kCases[] = {
    // A start that fails is a failure for the manager too, its exit code the failing call's error.
    {"NoVolumeList", Scenario::kStart, "FindFirstVolumeW", ERROR_ACCESS_DENIED, 1, nullptr,
     {"state 1 exit 5", "event Error! Init: Failed to enumerate volumes (error 5)"}},
    {"VolumeListCutShort", Scenario::kStart, "FindNextVolumeW", ERROR_ACCESS_DENIED, 1, nullptr,
     {"state 1 exit 5", "process ended", "event Error! Init: Failed to enumerate volumes (error 5)"}},
    {"VolumeNotOpened", Scenario::kStart, "CreateFileW", ERROR_ACCESS_DENIED, 1, "{D}",
     {"state 1 exit 5", "event Error! Init: Failed to open volume {D} (error 5)"}},
    {"VolumeNotRegistered", Scenario::kStart, "RegisterDeviceNotificationW", ERROR_NOT_ENOUGH_MEMORY, 1, nullptr,
     {"state 1 exit 8", "event Error! Init: Failed to register for device notifications on volume {D} (error 8)"}},
    {"NoStopEvent", Scenario::kStart, "CreateEventW", ERROR_NOT_ENOUGH_MEMORY, 1, nullptr,
     {"state 1 exit 8", "event Error! Init: Failed to create event for monitoring for stop signal (error 8)"}},
    // Without a handler no status can be reported: the process ends, and the manager counts a crash.
    {"NoControlHandler", Scenario::kStart, "RegisterServiceCtrlHandlerExW", ERROR_NOT_ENOUGH_MEMORY, 1, nullptr,
     {"state 1 exit 1067", "process ended",
      "event Error! Init: Failed to register service control handler (error 8)"}},
    // A refused status report is tried again; one refused for good at the stop still ends the process.
    {"StatusRefusedTwiceAtStop", Scenario::kStop, "SetServiceStatus", ERROR_INVALID_HANDLE, 2, nullptr,
     {"state 1 exit 0", "process ended",
      "event Warning! UpdateSvcStatus: Failed to report state 3 (error 6), attempt 2 of 3",
      "!event Warning! UpdateSvcStatus: Failed to report state 3 (error 6), attempt 3 of 3"}},
    {"StatusRefusedForGoodAtStop", Scenario::kStop, "SetServiceStatus", ERROR_INVALID_HANDLE, 0, nullptr,
     {"state 1 exit 1067", "process ended",
      "event Warning! UpdateSvcStatus: Failed to report state 1 (error 6), attempt 3 of 3"}},
    // Every verb writes every registration value; one not written ends the verb with 1, naming it, and the next
    // verb writes it.
    {"EventMessageFileRefused", Scenario::kInstall, "RegSetValueExW", ERROR_ACCESS_DENIED, 1, "EventMessageFile",
     {"exit 1", "out Warning: Failed to set Event Log registry values (error 5)",
      "out Error! Failed to write the registry value EventMessageFile (error 5)", "!lost", "again exit 0",
      "value EventMessageFile"}},
    {"DescriptionRefused", Scenario::kInstall, "ChangeServiceConfig2W", ERROR_ACCESS_DENIED, 1, nullptr,
     {"exit 1", "out Warning: Failed to change the service description (error 5)",
      "out Error! Failed to write the registry value Description (error 5)", "!lost", "again exit 0",
      "value Description"}},
    {"DebugLogRefused", Scenario::kInstall, "RegSetValueExW", ERROR_ACCESS_DENIED, 1, "DebugLog",
     {"exit 1", "out Warning: Failed to set debug logging registry value (error 5)",
      "out Error! Failed to write the registry value DebugLog (error 5)", "!lost", "again exit 0", "value DebugLog"}},
    {"CommandLineNotSplit", Scenario::kInstallRun, "CommandLineToArgvW", ERROR_NOT_ENOUGH_MEMORY, 1, nullptr,
     {"exit 1", "!lost", "service absent"}},
    // A failed wait is no exit code; a label not readable yet is read again, and a dropped arrival says why.
    {"InstallerWaitFailed", Scenario::kArrival, "WaitForSingleObject", ERROR_INVALID_HANDLE, 1, nullptr,
     {"ran D:\\openlark.exe", "event Error! GuestToolsInstall: Failed to wait for D:\\openlark.exe (error 6)",
      "!event Error! GuestToolsInstall: The installer exited with non-zero code 259"}},
    {"LabelNotReadyYet", Scenario::kArrival, "GetVolumeInformationW", ERROR_NOT_READY, 2, "{D}\\",
     {"ran D:\\openlark.exe", "event Error! GuestToolsInstall: The installer exited with non-zero code 3"}},
    {"LabelNeverReady", Scenario::kArrival, "GetVolumeInformationW", ERROR_NOT_READY, 0, "{D}\\",
     {"!ran D:\\openlark.exe", "event Warning! Failed to get label for {D}\\ (error 21)"}},
    // Not failures of a call: a console start beside the running service, and a stop right after the start.
    {"ConsoleStartBesideTheService", Scenario::kConsoleStart, nullptr, 0, 0, nullptr,
     {"exit 0", "log kept", "log goes on", "event Error! Init: Failed to connect thread to SCM (error 1063)"}},
    {"StopRightAfterTheStart", Scenario::kQuickStop, nullptr, 0, 0, nullptr, {"prompt ended"}},
};

INSTANTIATE_TEST_SUITE_P(Discwarden, Failures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
