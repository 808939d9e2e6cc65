// The `winsim drive` command: drives and media of a machine.
#pragma once

// Its usage lines, for the tool's usage text.
extern const char kDriveUsage[];

// Arguments after "drive": <root> <action> <letter> [...]. Returns the tool's exit code.
int DriveCommand(int argc, char** argv);
