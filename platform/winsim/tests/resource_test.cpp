// Resources compiled by windres/windmc and linked into this test program, read back through the resource calls;
// FormatMessageW's sequences; the event log with its texts from the source's message file.
#include "machine_fixture.h"

#include "advapi32/event_log.h"

#include <string.h>

#include <string>

namespace {

using Text = std::basic_string<WCHAR>;

std::string Narrow(const WCHAR* text, size_t length)
{
    return std::string(text, text + length);
}

TEST(Resources, MessageTableOfTheOwnImageGivesTheCompiledText)
{
    HRSRC table = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MESSAGETABLE);
    ASSERT_NE(table, nullptr);
    EXPECT_NE(LockResource(LoadResource(nullptr, table)), nullptr);
    EXPECT_GT(SizeofResource(nullptr, table), 16u);

    const WCHAR* strings[] = {u"one", u"two"};
    WCHAR buffer[64];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, 0x41000001,
                                  0, buffer, 64, reinterpret_cast<va_list*>(strings));
    EXPECT_EQ(Narrow(buffer, length), "Info: one and two\r\n");
    length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, 0xC1000002, 0,
                            buffer, 64, nullptr);
    EXPECT_EQ(Narrow(buffer, length), "Error! %1\r\n");

    struct Failure {
        DWORD id;
        DWORD size;
        DWORD error;
    } failures[] = {{0x41000009, 64, ERROR_MR_MID_NOT_FOUND}, {0x41000001, 5, ERROR_INSUFFICIENT_BUFFER}};
    for (const Failure& f : failures) {
        EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, f.id, 0, buffer,
                                 f.size, reinterpret_cast<va_list*>(strings)),
                  0u);
        EXPECT_EQ(GetLastError(), f.error) << std::hex << f.id;
    }
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(7), RT_MESSAGETABLE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST(Resources, LoadStringFindsStringsByBlockAndCutsToTheBuffer)
{
    WCHAR buffer[32];
    EXPECT_EQ(LoadStringW(nullptr, 1, buffer, 32), 5);
    EXPECT_EQ(Narrow(buffer, 5), "first");
    EXPECT_EQ(LoadStringW(nullptr, 17, buffer, 4), 3);
    EXPECT_EQ(Narrow(buffer, 3), "sev");
    EXPECT_EQ(buffer[3], 0);
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(nullptr, 17, reinterpret_cast<LPWSTR>(&direct), 0), 11);
    EXPECT_EQ(Narrow(direct, 11), "seventeenth");
    EXPECT_EQ(LoadStringW(nullptr, 2, buffer, 32), 0);
}

TEST(Resources, FormatMessageSequences)
{
    const WCHAR* strings[] = {u"A", u"B"};
    struct Case {
        const WCHAR* message;
        DWORD flags;
        const char* expected;
    } cases[] = {
        {u"%2-%1!s!", FORMAT_MESSAGE_ARGUMENT_ARRAY, "B-A"},
        {u"a%nb%tc%rd%%e%0ignored", FORMAT_MESSAGE_ARGUMENT_ARRAY, "a\r\nb\tc\rd%e"},
        {u"x %1 y", FORMAT_MESSAGE_IGNORE_INSERTS, "x %1 y"},
    };
    for (const Case& c : cases) {
        WCHAR buffer[64];
        DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | c.flags, c.message, 0, 0, buffer, 64,
                                      reinterpret_cast<va_list*>(strings));
        EXPECT_EQ(Narrow(buffer, length), c.expected) << Narrow(c.message, Text(c.message).size());
    }
}

class EventLog : public MachineTest {};

TEST_F(EventLog, ReportedEventsKeepTheirFieldsAndTakeTheirTextFromTheMessageFile)
{
    std::filesystem::copy_file("/proc/self/exe", Drive("probe.exe"));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Probe",
                              0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const WCHAR file[] = u"C:\\probe.exe";
    ASSERT_EQ(RegSetValueExW(key, u"EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(file), sizeof file),
              ERROR_SUCCESS);
    RegCloseKey(key);

    struct Report {
        const WCHAR* source;
        WORD type;
        DWORD id;
        const char* line_end;
    } reports[] = {
        {u"Probe", EVENTLOG_INFORMATION_TYPE, 0x41000001, "information 0x41000001 category 0: Info: x and y"},
        {u"Probe", EVENTLOG_ERROR_TYPE, 0xC1000002, "error 0xC1000002 category 0: Error! x"},
        {u"Unregistered", EVENTLOG_WARNING_TYPE, 7, "warning 0x00000007 category 0: (no message text) \"x\" \"y\""},
    };
    for (const Report& r : reports) {
        HANDLE source = RegisterEventSourceW(nullptr, r.source);
        ASSERT_NE(source, nullptr);
        LPCWSTR strings[] = {u"x", u"y"};
        EXPECT_TRUE(ReportEventW(source, r.type, 0, r.id, nullptr, 2, 0, strings, nullptr));
        EXPECT_TRUE(DeregisterEventSource(source));
    }
    EXPECT_EQ(RegisterEventSourceW(u"\\\\other", u"Probe"), nullptr);
    EXPECT_FALSE(ReportEventW(reinterpret_cast<HANDLE>(0x7770), EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 0, nullptr,
                              nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    std::vector<winsim::EventRecord> events;
    ASSERT_TRUE(winsim::EventLogRead(&events));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].source, "Probe");
    EXPECT_EQ(events[1].type, EVENTLOG_ERROR_TYPE);
    EXPECT_EQ(events[1].event_id, 0xC1000002u);
    EXPECT_EQ(events[1].strings, (std::vector<std::string>{"x", "y"}));

    std::string command = std::string(WINSIM_TOOL) + " events " + root_;
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    std::string output;
    char chunk[512];
    while (fgets(chunk, sizeof chunk, tool) != nullptr) {
        output += chunk;
    }
    EXPECT_EQ(pclose(tool), 0);
    for (const Report& r : reports) {
        EXPECT_NE(output.find(std::string(r.line_end) + "\n"), std::string::npos) << output;
    }
}

}  // namespace
