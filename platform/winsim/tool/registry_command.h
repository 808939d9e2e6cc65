// The `winsim reg` and `winsim reboot` commands: the machine's registry and its restart.
#pragma once

extern const char kRegistryUsage[];

// Arguments after "reg": <root> set|dump|delete-value ... Returns the tool's exit code.
int RegistryCommand(int argc, char** argv);

// Arguments after "reboot": <root>. Returns the tool's exit code.
int RebootCommand(int argc, char** argv);
