#include "machine_setup.h"

#include "machine_paths.h"
#include "machine_store.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

constexpr unsigned kDriveFixed = 3;

bool MakeFolders(const std::string& path, std::string* error)
{
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                *error = "cannot create " + part + ": " + strerror(errno);
                return false;
            }
        }
    }
    return true;
}

bool RandomBytes(unsigned char* bytes, size_t count)
{
    int descriptor = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool read_all = descriptor >= 0 && read(descriptor, bytes, count) == static_cast<ssize_t>(count);
    if (descriptor >= 0) {
        close(descriptor);
    }
    return read_all;
}

bool IsVersion(const std::string& version)
{
    int dots = 0;
    for (char c : version) {
        dots += c == '.';
        if (!isdigit(static_cast<unsigned char>(c)) && c != '.') {
            return false;
        }
    }
    return dots == 2 && version.front() != '.' && version.back() != '.' && version.find("..") == std::string::npos;
}

// Adds drive C: with its folder.
bool AddSystemDrive(char letter, unsigned type, const std::string& label, const std::string& file_system,
                    std::string* error)
{
    letter = static_cast<char>(toupper(static_cast<unsigned char>(letter)));
    std::string folder;
    if (!MachineDrivePath(letter, &folder)) {
        *error = "no machine (WINSIM_ROOT) or a bad drive letter";
        return false;
    }
    unsigned char random[20];
    if (!RandomBytes(random, sizeof random)) {
        *error = "cannot read /dev/urandom";
        return false;
    }
    char guid[40];
    snprintf(guid, sizeof guid, "{%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x}", random[0],
             random[1], random[2], random[3], random[4], random[5], (random[6] & 0x0F) | 0x40, random[7],
             (random[8] & 0x3F) | 0x80, random[9], random[10], random[11], random[12], random[13], random[14],
             random[15]);
    uint32_t serial;
    memcpy(&serial, random + 16, sizeof serial);
    std::string letter_text(1, letter);
    std::string type_text = std::to_string(type);
    std::string serial_text = std::to_string(serial);
    StoreTransaction transaction;
    if (!transaction.Begin() ||
        !StoreExec(transaction.db,
                   "INSERT INTO drives (letter, type, label, file_system, serial, volume_guid) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                   {letter_text.c_str(), type_text.c_str(), label.c_str(), file_system.c_str(), serial_text.c_str(),
                    guid}) ||
        !MakeFolders(folder, error) || !transaction.Commit()) {
        if (error->empty()) {
            *error = "cannot add drive " + letter_text + ": (machine store error " + std::to_string(GetLastError()) +
                     ")";
        }
        return false;
    }
    return true;
}

}  // namespace

bool MachineCreate(const std::string& root, const MachineOptions& options, std::string* error)
{
    if (!IsVersion(options.version)) {
        *error = "bad Windows version \"" + options.version + "\" (expected major.minor.build, e.g. 10.0.19045)";
        return false;
    }
    if (options.architecture != "amd64" && options.architecture != "x86") {
        *error = "bad architecture \"" + options.architecture + "\" (expected amd64 or x86)";
        return false;
    }
    if (!MakeFolders(root, error)) {
        return false;
    }
    char absolute[PATH_MAX];
    if (realpath(root.c_str(), absolute) == nullptr) {
        *error = "cannot resolve " + root + ": " + strerror(errno);
        return false;
    }
    if (!StoreCreate(absolute, error) || !MakeFolders(std::string(absolute) + "/run", error)) {
        return false;
    }
    setenv("WINSIM_ROOT", absolute, 1);
    StoreTransaction transaction;
    if (!transaction.Begin() || !StoreSetSetting(transaction.db, "windows_version", options.version) ||
        !StoreSetSetting(transaction.db, "architecture", options.architecture) ||
        !StoreSetSetting(transaction.db, "computer_name", options.computer_name) ||
        !StoreSetSetting(transaction.db, "system_root", "C:\\Windows") || !transaction.Commit()) {
        *error = "cannot write the machine settings";
        return false;
    }
    if (!AddSystemDrive('C', kDriveFixed, "", "NTFS", error)) {
        return false;
    }
    std::string drive = std::string(absolute) + "/drives/C";
    const char* folders[] = {"Windows/System32", "Windows/Temp", "Program Files", "ProgramData", "Users/Public"};
    for (const char* folder : folders) {
        if (!MakeFolders(drive + "/" + folder, error)) {
            return false;
        }
    }
    return options.architecture != "amd64" || MakeFolders(drive + "/Program Files (x86)", error);
}

}  // namespace winsim
