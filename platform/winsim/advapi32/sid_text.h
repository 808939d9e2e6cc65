// The string form of SIDs ("S-1-5-32-544"), shared by the SID calls and SDDL.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

// "S-R-A-S1-S2...": the authority in decimal, or as 0x and 12 hex digits when it does not fit in 32 bits. False with
// ERROR_INVALID_SID for no valid SID.
bool SidToText(const void* sid, std::string* text);

// Parses "S-R-A-S1-..." (the authority decimal or 0x-prefixed hex; "s-" also accepted). False with ERROR_INVALID_SID.
bool SidFromText(const std::string& text, std::vector<BYTE>* sid);

// Whether `text` is a domain SID S-1-5-21-a-b-c (three 32-bit numbers), written canonically.
bool IsDomainSidText(const std::string& text);

}  // namespace winsim
