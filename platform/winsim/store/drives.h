// Drives of the machine and the media in them: what `winsim drive` and tests set up.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// Adds drive `letter` (A to Z) of a DRIVE_* type with a medium of that label and file system, and creates its
// folder <root>/drives/<LETTER>. False with a message in `error`.
bool DriveAdd(char letter, UINT type, const std::string& label, const std::string& file_system, std::string* error);

// Puts a medium with this label and file system into the drive (its files are the drive's folder).
bool MediumInsert(char letter, const std::string& label, const std::string& file_system, std::string* error);

// Takes the medium out: the drive stays, GetVolumeInformation then fails with ERROR_NOT_READY.
bool MediumEject(char letter, std::string* error);

}  // namespace winsim
