// The `winsim window` command: a session's windows and notification icons, and a user's input to them.
#pragma once

extern const char kWindowUsage[];

// Arguments after "window": <root> <action> .... Returns the tool's exit code.
int WindowCommand(int argc, char** argv);
