// The machine's event log (store part "event_log"): the events sources reported, for `winsim events` and tests.
#pragma once

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace winsim {

struct EventRecord {
    std::string time;  // UTC, as the store keeps it
    long long pid;
    std::string source;
    WORD type;
    WORD category;
    DWORD event_id;
    std::vector<std::string> strings;  // UTF-8
};

// Every event in the order reported; false with the last error set.
bool EventLogRead(std::vector<EventRecord>* events);

// The event's text from its source's message file (EventMessageFile of the source's key under the Application
// log), the insertion strings filled in; false when there is none or it has no such message.
bool EventLogMessageText(const EventRecord& event, std::string* text);

// One line per event: "<time> <source> <type> 0x<identifier> category <n>: <text>", the text from the message file
// without its last line end, or "(no message text)" and the quoted strings; false when the store fails.
bool EventLogPrint(FILE* out);

}  // namespace winsim
