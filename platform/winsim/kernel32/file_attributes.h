// File attributes kept with each entry (a user extended attribute), so that they move and copy with it.
// Folders always carry FILE_ATTRIBUTE_DIRECTORY; a file without stored attributes is FILE_ATTRIBUTE_ARCHIVE, a
// file whose stored attributes are empty FILE_ATTRIBUTE_NORMAL. A Linux symbolic link is a reparse point, never
// followed for its attributes: a link to a folder (or to nothing) is a junction (FILE_ATTRIBUTE_DIRECTORY and
// FILE_ATTRIBUTE_REPARSE_POINT, tag IO_REPARSE_TAG_MOUNT_POINT), a link to a file a symbolic link
// (FILE_ATTRIBUTE_REPARSE_POINT, tag IO_REPARSE_TAG_SYMLINK).
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// The attributes of an entry, or INVALID_FILE_ATTRIBUTES with errno set.
DWORD AttributesOf(const std::string& linux_path);

// The reparse tag of an entry, 0 for one that is no reparse point.
DWORD ReparseTagOf(const std::string& linux_path);

// Stores the attributes (FILE_ATTRIBUTE_DIRECTORY and NORMAL are not stored); false with errno set.
bool StoreAttributes(const std::string& linux_path, DWORD attributes);

// True when the entry exists and is read-only.
bool IsReadOnly(const std::string& linux_path);

// The attributes of an entry on drive `drive`: as AttributesOf, and the files of a CD-ROM's medium are read-only,
// as Windows reports them.
DWORD EntryAttributes(const std::string& linux_path, char drive);

}  // namespace winsim
