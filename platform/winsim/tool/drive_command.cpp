// winsim drive: adds drives to a machine and inserts or ejects the media of its removable drives.
#include "drive_command.h"
#include "machine_root.h"

#include <windows.h>

#include "ntdll/drives.h"
#include "ntdll/path_mapping.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

struct DriveType {
    const char* name;
    UINT type;
};

const DriveType kDriveTypes[] = {
    {"fixed", DRIVE_FIXED}, {"cdrom", DRIVE_CDROM}, {"removable", DRIVE_REMOVABLE},
    {"remote", DRIVE_REMOTE}, {"ramdisk", DRIVE_RAMDISK},
};

int Problem(const std::string& message)
{
    fprintf(stderr, "winsim drive: %s\n%s", message.c_str(), kDriveUsage);
    return 2;
}

// The value of "--name value" among the arguments from `first`, or `fallback`.
std::string Option(int argc, char** argv, int first, const char* name, const char* fallback)
{
    for (int i = first; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], name) == 0) {
            return argv[i + 1];
        }
    }
    return fallback;
}

bool KnownOptions(int argc, char** argv, int first)
{
    for (int i = first; i < argc; i += 2) {
        if (i + 1 >= argc || (strcmp(argv[i], "--label") != 0 && strcmp(argv[i], "--fs") != 0)) {
            return false;
        }
    }
    return true;
}

// Mounts the drive's volume at an existing folder, stored as its full path with a trailing backslash.
bool MountAtFolder(char letter, const char* folder, std::string* error)
{
    winsim::MappedPath mapped;
    struct stat info;
    if (!winsim::MapPath(folder, &mapped) || mapped.kind != winsim::PathKind::kFile || !mapped.exists ||
        stat(mapped.linux_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = std::string("no folder ") + folder;
        return false;
    }
    std::string full = mapped.windows;
    return winsim::VolumeMount(letter, full.back() == '\\' ? full : full + "\\", error);
}

}  // namespace

const char kDriveUsage[] =
    "  winsim drive <root> add <letter> fixed|cdrom|removable|remote|ramdisk [--label <label>] [--fs <name>]\n"
    "      adds a drive with a medium (its files are <root>/drives/<LETTER>)\n"
    "  winsim drive <root> insert <letter> [--label <label>] [--fs <name>]\n"
    "      puts a medium with that label into a drive (its files are <root>/drives/<LETTER>) and delivers the media\n"
    "      arrival to the services registered for the drive's volume\n"
    "  winsim drive <root> eject <letter>\n"
    "      takes the medium out of a drive and delivers the media removal to those services\n"
    "  winsim drive <root> mount <letter> <folder>\n"
    "      mounts the drive's volume at an existing folder (a Windows path) as well\n"
    "  winsim drive <root> remove-letter <letter>\n"
    "      removes the drive's letter: its volume stays, reached by its GUID path and mounted folders\n";

int DriveCommand(int argc, char** argv)
{
    if (argc < 3 || strlen(argv[2]) != 1) {
        return Problem("a machine's folder, an action and a drive letter are needed");
    }
    std::string root_error;
    if (!UseMachine(argv[0], &root_error)) {
        fprintf(stderr, "winsim drive: %s\n", root_error.c_str());
        return 1;
    }

    const char* action = argv[1];
    char letter = argv[2][0];
    std::string error;
    bool done = false;
    if (strcmp(action, "add") == 0) {
        if (argc < 4 || !KnownOptions(argc, argv, 4)) {
            return Problem("add: a drive type and only --label and --fs are expected");
        }
        const DriveType* type = nullptr;
        for (const DriveType& known : kDriveTypes) {
            type = strcmp(known.name, argv[3]) == 0 ? &known : type;
        }
        if (type == nullptr) {
            return Problem(std::string("unknown drive type ") + argv[3]);
        }
        const char* file_system = type->type == DRIVE_CDROM ? "CDFS" : "NTFS";
        done = winsim::DriveAdd(letter, type->type, Option(argc, argv, 4, "--label", ""),
                                Option(argc, argv, 4, "--fs", file_system), &error);
    } else if (strcmp(action, "insert") == 0) {
        if (!KnownOptions(argc, argv, 3)) {
            return Problem("insert: only --label and --fs are expected");
        }
        done = winsim::MediumInsert(letter, Option(argc, argv, 3, "--label", ""),
                                    Option(argc, argv, 3, "--fs", "CDFS"), &error);
    } else if (strcmp(action, "eject") == 0 && argc == 3) {
        done = winsim::MediumEject(letter, &error);
    } else if (strcmp(action, "mount") == 0 && argc == 4) {
        done = MountAtFolder(letter, argv[3], &error);
    } else if (strcmp(action, "remove-letter") == 0 && argc == 3) {
        done = winsim::DriveRemoveLetter(letter, &error);
    } else {
        return Problem(std::string("unknown action ") + action);
    }
    if (!done) {
        fprintf(stderr, "winsim drive: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
