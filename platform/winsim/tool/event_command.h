// The `winsim events` command: the machine's event log.
#pragma once

extern const char kEventUsage[];

// Arguments after "events": <root>. Returns the tool's exit code.
int EventCommand(int argc, char** argv);
