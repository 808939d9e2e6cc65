// A machine cloned from another one (`winsim create --clone-of-domain S-1-5-21-a-b-c`): its domain SID is the old
// machine's, and that SID stands where a SID change has to find it. In the registry: the SAM's account-domain record
// ("V"), names, values and key security under SECURITY\Policy, SECURITY\SAM (a link to SAM\SAM), the profile list
// ("Sid" values beside other values that keep it), the Windows and Services keys (a service named by a SID), COM
// permissions under SOFTWARE\Classes\AppID, the file-sharing server's "Guid", key security elsewhere in HKLM (one key
// that denies the Administrator until it takes ownership), the logged-on Administrator's hive loaded under HKU and
// the hive file of the user Carol (RID 1001), who is not logged on. On the fixed drives C: and D:: file and folder
// security (one file that denies the Administrator), a folder named by a SID (C:\$Recycle.Bin) and junctions, one of
// them a loop; a removable drive F: holds a file with such security too.
#pragma once

#include <windows.h>

#include "advapi32/sid_text.h"

#include <string>

namespace winsim {

constexpr const char* kCloneUserName = "Carol";
constexpr DWORD kCloneUserRid = 1001;

// Fills a new machine whose domain SID is already the old one, with the Administrator created (MachineOptions::populate
// of a clone). False with a message in `error`.
bool CloneMachinePopulate(std::string* error);

}  // namespace winsim
