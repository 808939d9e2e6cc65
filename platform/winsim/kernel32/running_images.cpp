/*
 * Tells whether a file is the running image of some live process by scanning the numeric entries
 * of /proc and looking at each one's exe link. IsRunningImage compares device and inode, so a
 * renamed image still matches. RunningImageInside compares the link's target path with a folder
 * prefix. Both stop at the first match, and both answer false when /proc cannot be opened.
 */
#include "running_images.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

// Calls `visit` with the /proc entry of each live process until it returns true; whether one did.
template <typename Visit>
bool AnyProcess(Visit visit)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    for (dirent* entry = readdir(proc); entry != nullptr && !found; entry = readdir(proc)) {
        char* end = nullptr;
        // strtol only checks that the entry name is all digits: "1234" passes, "self" does not.
        strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0') {
            found = visit(std::string("/proc/") + entry->d_name + "/exe");
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

bool IsRunningImage(const std::string& linux_path)
{
    struct stat file;
    if (stat(linux_path.c_str(), &file) != 0) {
        return false;
    }
    return AnyProcess([&file](const std::string& exe) {
        struct stat image;
        return stat(exe.c_str(), &image) == 0 && image.st_dev == file.st_dev && image.st_ino == file.st_ino;
    });
}

bool RunningImageInside(const std::string& linux_folder)
{
    char resolved[PATH_MAX];
    if (realpath(linux_folder.c_str(), resolved) == nullptr) {
        return false;
    }
    // The trailing '/' keeps "/a/b" from matching an image under "/a/bc".
    std::string prefix = std::string(resolved) + "/";
    return AnyProcess([&prefix](const std::string& exe) {
        char target[PATH_MAX];
        // Processes whose exe link cannot be read are skipped.
        ssize_t length = readlink(exe.c_str(), target, sizeof target - 1);
        return length > 0 && std::string(target, static_cast<size_t>(length)).compare(0, prefix.size(), prefix) == 0;
    });
}

}  // namespace winsim
