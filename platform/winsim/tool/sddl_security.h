// Security descriptors of a machine's objects set from SDDL and shown as SDDL, for the `winsim` verbs that do so
// (`winsim security` for files and folders, `winsim reg` for keys). The caller gives how its kind of object is
// read and written by name.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Reads the parts `parts` names of an object's descriptor; false with the last error set.
typedef bool (*ReadSecurityByName)(const char* name, SECURITY_INFORMATION parts, std::vector<BYTE>* descriptor);
// Writes the parts `parts` names of an object's descriptor; false with the last error set.
typedef bool (*WriteSecurityByName)(const char* name, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor);

// Enables the privileges that let an administrator read and write any descriptor; what the token lacks stays off.
void EnableSecurityPrivileges();

// Sets the parts the SDDL names (O:, G:, D:, S:) of the object; prints what failed as "<command>: ...: error <n>"
// and returns the tool's exit code.
int SetSecurityFromSddl(const char* command, const char* name, const char* sddl, WriteSecurityByName write);

// Prints the owner, group, DACL and SACL of the object as one line of SDDL; the tool's exit code.
int ShowSecurityAsSddl(const char* command, const char* name, ReadSecurityByName read);
