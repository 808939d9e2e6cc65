// winsim events: prints the event log with each event's text from its source's message file.
#include "event_command.h"
#include "machine_root.h"

#include "advapi32/event_log.h"
#include "core/error_text.h"

#include <stdio.h>

#include <string>

extern const char kEventUsage[] =
    "  winsim events <root>\n"
    "      prints the event log: time, source, type, identifier, category and the text from the source's message\n"
    "      file (EventMessageFile) with the insertion strings filled in\n";

int EventCommand(int argc, char** argv)
{
    std::string error;
    if (argc != 1) {
        fprintf(stderr, "winsim: events: one machine folder expected\n%s", kEventUsage);
        return 2;
    }
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: events: %s\n", error.c_str());
        return 1;
    }
    if (!winsim::EventLogPrint(stdout)) {
        fprintf(stderr, "winsim: events: the event log cannot be read: %s\n",
                winsim::ErrorText(GetLastError()).c_str());
        return 1;
    }
    return 0;
}
