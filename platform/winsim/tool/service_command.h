// The `winsim service` command: the services of a machine, their status and their history of status reports.
#pragma once

// Its usage lines, for the tool's usage text.
extern const char kServiceUsage[];

// Arguments after "service": <root> <action> [...]. Returns the tool's exit code.
int ServiceCommand(int argc, char** argv);
