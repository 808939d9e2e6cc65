#include "file_attributes.h"

#include "volumes.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace winsim {
namespace {

constexpr char kAttributeName[] = "user.winsim.attributes";
constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                    FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

}  // namespace

DWORD AttributesOf(const std::string& linux_path)
{
    struct stat info;
    if (lstat(linux_path.c_str(), &info) != 0) {
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISLNK(info.st_mode)) {
        bool junction = ReparseTagOf(linux_path) == IO_REPARSE_TAG_MOUNT_POINT;
        return FILE_ATTRIBUTE_REPARSE_POINT | (junction ? FILE_ATTRIBUTE_DIRECTORY : 0);
    }
    DWORD stored = S_ISDIR(info.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
    char text[16];
    ssize_t length = getxattr(linux_path.c_str(), kAttributeName, text, sizeof text - 1);
    if (length > 0) {
        text[length] = '\0';
        stored = static_cast<DWORD>(strtoul(text, nullptr, 10)) & kStoredAttributes;
    }
    if (S_ISDIR(info.st_mode)) {
        return stored | FILE_ATTRIBUTE_DIRECTORY;
    }
    return stored != 0 ? stored : FILE_ATTRIBUTE_NORMAL;
}

DWORD ReparseTagOf(const std::string& linux_path)
{
    struct stat info;
    if (lstat(linux_path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return 0;
    }
    bool file_target = stat(linux_path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
    return file_target ? IO_REPARSE_TAG_SYMLINK : IO_REPARSE_TAG_MOUNT_POINT;
}

bool StoreAttributes(const std::string& linux_path, DWORD attributes)
{
    char text[16];
    int length = snprintf(text, sizeof text, "%u", static_cast<unsigned>(attributes & kStoredAttributes));
    return setxattr(linux_path.c_str(), kAttributeName, text, static_cast<size_t>(length), 0) == 0;
}

bool IsReadOnly(const std::string& linux_path)
{
    DWORD attributes = AttributesOf(linux_path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

DWORD EntryAttributes(const std::string& linux_path, char drive)
{
    DWORD attributes = AttributesOf(linux_path);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !DriveHoldsCdrom(drive)) {
        return attributes;
    }
    return (attributes == FILE_ATTRIBUTE_NORMAL ? 0 : attributes) | FILE_ATTRIBUTE_READONLY;
}

}  // namespace winsim
