// The event log and the debug log: the "DebugLog" cases, a start from a console, which leaves the debug log alone, a
// full disk, the event kinds and messages too long for their buffer.
#include "discwarden_machine.h"

#include "core/failure_injection.h"

#include "discwarden.h"
#include "wide_text.h"

#include <string>

namespace {

const std::string kOldLog = "\xFF\xFE" + Utf16("old line\r\n");

class Logs : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(machine_.RunMonitor("install").exit_code, 0);  // registers the event source
    }

    // A start from a console: exit code 0 and the 1063 event.
    void StartFromConsole()
    {
        ProcessResult run = machine_.RunMonitor("");
        EXPECT_EQ(run.exit_code, 0);
    }

    // The service started and stopped once.
    void RunService()
    {
        MonitorService service;
        ASSERT_TRUE(service.Start()) << GetLastError();
        EXPECT_TRUE(WaitForState(service.handle(), SERVICE_RUNNING));
        EXPECT_TRUE(service.StopToTheEnd());
    }

    DiscwardenMachine machine_;
};

TEST_F(Logs, DebugLogValueDecidesWhatHappensToTheFile)
{
    struct Case {
        const char* name;
        bool set;
        DWORD value;
        bool keeps_old;
        bool written;
    } cases[] = {
        {"absent", false, 0, true, false}, {"0", true, 0, true, false}, {"1", true, 1, false, true},
        {"2", true, 2, true, false},       {"3", true, 3, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.set) {
            machine_.SetDebugLog(c.value);
        } else {
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Discwarden", 0,
                                    KEY_SET_VALUE, &key), ERROR_SUCCESS);
            RegDeleteValueW(key, u"DebugLog");
            RegCloseKey(key);
        }
        machine_.WriteFile(kLog, kOldLog);
        RunService();
        std::string log = machine_.Exists(kLog) ? machine_.ReadFile(kLog) : "(none)";
        EXPECT_EQ(log.rfind(kOldLog, 0) == 0, c.keeps_old);
        bool written = log.find(Utf16("] Service started. Product version: 1.2.9\r\n")) != std::string::npos;
        EXPECT_EQ(written, c.written);
        if (c.written) {
            EXPECT_EQ(log.rfind("\xFF\xFE", 0), 0u);
            EXPECT_EQ(Count(log, "\xFF\xFE"), 1u);
            EXPECT_NE(log.find(Utf16("] SvcMain() finished\r\n")), std::string::npos);
            EXPECT_NE(log.find(Utf16("] Service stopped\r\n")), std::string::npos);
        }
        if (!c.written) {
            EXPECT_EQ(log, kOldLog);
        }
    }
}

TEST_F(Logs, StartFromAConsoleReportsTheDispatcherErrorAndAFullDiskCostsEachLineAnEvent)
{
    machine_.SetDebugLog(1);
    StartFromConsole();
    std::string events = machine_.Events();
    EXPECT_NE(events.find(" Discwarden error 0xC1000003 category 0: Error! Init: Failed to connect thread to SCM "
                          "(error 1063)\n"),
              std::string::npos)
        << events;
    EXPECT_FALSE(machine_.Exists(kLog));  // not the service: its log is left alone

    RunService();
    size_t lines = Count(machine_.ReadFile(kLog), Utf16("\r\n"));
    ASSERT_TRUE(winsim::FailureAdd("WriteFile", ERROR_DISK_FULL, 0, nullptr));
    RunService();
    events = machine_.Events();
    // "[dd.mm.yyyy hh:mm:ss.mmm] " is 26 characters, the byte-order mark 1, the line end 2.
    EXPECT_NE(events.find("Error! WriteToDebugLog: Failed to write to log file (written 0 of " +
                          std::to_string(2 * (1 + 26 + 54 + 2)) + " bytes, error 112)\n"),
              std::string::npos)
        << events;
    EXPECT_EQ(Count(events, "Failed to write to log file"), lines);  // each line of a run, and the service ran
}

TEST_F(Logs, EventKindsAndMessagesTooLongForTheirBuffer)
{
    WideCopy(exeFolder, DISCWARDEN_PATH_CHARS, u"C:\\Program Files\\Qemu-ga");
    WideCopy(exeName, DISCWARDEN_PATH_CHARS, u"Discwarden.exe");
    machine_.SetDebugLog(1);
    OpenDebugLog();
    std::basic_string<WCHAR> long_text(1100, u'x');
    WriteToEventLog(EVENT_INFO, u"information %d", 1);
    WriteToEventLog(EVENT_WARNING, u"warning %s", u"two");
    WriteToEventLog(EVENT_ERROR, u"error %u", 3u);
    WriteToEventLog(EVENT_WARNING, u"long %s", long_text.c_str());
    DebugLog(u"debug %s", long_text.c_str());
    CloseDebugLog();
    DebugLog(u"after the close");
    WriteToEventLog(0x41000099, u"no log open");

    std::string events = machine_.Events();
    const char* expected[] = {
        "Discwarden information 0x41000001 category 0: Info: information 1\n",
        "Discwarden warning 0x81000002 category 0: Warning! warning two\n",
        "Discwarden error 0xC1000003 category 0: Error! error 3\n",
        "Discwarden warning 0x81000002 category 0: Warning! long %s\n",
        "Discwarden information 0x41000099 category 0: (no message text) \"no log open\"\n",
    };
    for (const char* line : expected) {
        EXPECT_NE(events.find(line), std::string::npos) << line << events;
    }
    std::string log = machine_.ReadFile(kLog);
    const char* lines[] = {"information 1", "warning two", "error 3",
                           "SvcReportEvent: Failed to format output line (error 34)", "long %s",
                           "DebugLog: Failed to format output line", "debug %s"};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(Utf16(std::string("] ") + line + "\r\n"), at);
        EXPECT_NE(found, std::string::npos) << line;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(log.find(Utf16("after the close")), std::string::npos);
    EXPECT_EQ(log.find(Utf16("no log open")), std::string::npos);
}

}  // namespace
