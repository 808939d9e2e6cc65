// Drives of the machine and the media in them: what `winsim drive` and tests set up.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

// Adds drive `letter` (A to Z) of a DRIVE_* type with a medium of that label and file system, and creates its
// folder <root>/drives/<LETTER>. False with a message in `error`.
bool DriveAdd(char letter, UINT type, const std::string& label, const std::string& file_system, std::string* error);

// Puts a medium with this label and file system into the drive (its files are the drive's folder), and tells the
// modules (MachineModule::media_changed: the services registered for the drive's volume get the media arrival).
bool MediumInsert(char letter, const std::string& label, const std::string& file_system, std::string* error);

// Takes the medium out: the drive stays, GetVolumeInformation then fails with ERROR_NOT_READY; the modules are told
// as by MediumInsert (the media removal).
bool MediumEject(char letter, std::string* error);

// Mounts drive `letter`'s volume at a folder as well (`folder`: a full Windows path ending in a backslash).
bool VolumeMount(char letter, const std::string& folder, std::string* error);

// Removes the drive's letter: its volume stays, reached by its GUID path and mounted folders only.
bool DriveRemoveLetter(char letter, std::string* error);

struct VolumeEntry {
    char letter;       // the drive that holds the volume
    std::string guid;  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
    bool lettered;     // its drive-letter root names it
};

// The machine's volumes in the order of their drive letters; false when the store cannot be read.
bool VolumeList(std::vector<VolumeEntry>* volumes);

// The drive of a volume GUID ("{...}", any case); 0 when no volume has it.
char DriveOfVolumeGuid(const std::string& guid);

// Whether the drive exists with its letter.
bool DriveHasLetter(char letter);

// The drive whose volume is mounted at `folder` (full Windows path with its trailing backslash, any case); 0 if none.
char DriveOfMountedFolder(const std::string& folder);

// The folders at which drive `letter`'s volume is mounted, in the order of their names.
bool MountedFolders(char letter, std::vector<std::string>* folders);

}  // namespace winsim
