// What other parts of the stand-in ask about the machine's drives.
#pragma once

#include <string>

namespace winsim {

// Whether drive `letter` (upper case) is a CD-ROM drive; the last error is left as it was.
bool DriveHoldsCdrom(char letter);

// The drive (upper case) a volume root names, or 0: a drive-letter root ("E:\", "E:", "\\?\E:\"), a volume GUID
// path or a mounted folder, both with their trailing backslash. Reads the store; sets no error.
char VolumeRootDrive(const std::string& root);

}  // namespace winsim
