// Where a domain SID stands in a machine's contents (machine_contents.h): in its binary form (the identifier
// authority and the domain's sub-authorities of any SID that starts with them, at any offset) and in its string form
// ("S-1-5-21-a-b-c", compared without case, not followed by a digit, as 8-bit text or as UTF-16 from any offset).
// Each find is one line
// "<scope> <what>: <path> [<where>]", for instance
//   registry key security: HKEY_LOCAL_MACHINE\SOFTWARE\CloneApp [DACL entry 0]
//   C:\Users\Carol\NTUSER.DAT value data: \Software\App [Owner binary]
//   drives file name: C:\$Recycle.Bin\S-1-5-21-1-2-3-1001 [text]
// Key and file names, value names, value data of every type, owners, groups and every entry of the DACL and SACL
// of the descriptors entries keep of their own.
#pragma once

#include "machine_contents.h"

#include <set>
#include <string>
#include <vector>

std::vector<std::string> FindDomainSid(const std::vector<MachineEntry>& entries, const std::string& domain);

// Every domain "S-1-5-21-a-b-c" whose SIDs stand anywhere in the contents, in binary or as text.
std::set<std::string> DomainsIn(const std::vector<MachineEntry>& entries);

// The contents as lines: every key with its details and descriptor (SDDL), every value with its type and data in
// hex, every file and folder with its kind and descriptor.
std::vector<std::string> DumpLines(const std::vector<MachineEntry>& entries);
