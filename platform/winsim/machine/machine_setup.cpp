#include "machine_setup.h"

#include "advapi32/accounts.h"
#include "advapi32/sid_text.h"
#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_settings.h"
#include "core/machine_store.h"
#include "ntdll/drives.h"
#include "ntdll/machine_sid.h"
#include "ntdll/registry_store.h"

#include <windows.h>

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace winsim {
namespace {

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

// The folders of drive C:, and those only a 64-bit Windows has.
const char* const kFolders[] = {"Windows/System32", "Windows/Temp", "Program Files", "ProgramData",
                                "Users/Public",     "Users/Default"};
const char* const kFolders64[] = {"Windows/SysWOW64", "Program Files (x86)"};

bool MakeWindowsFolders(const std::string& drive, bool amd64, std::string* error)
{
    for (const char* folder : kFolders) {
        if (!MakeFolders(drive + "/" + folder, error)) {
            return false;
        }
    }
    for (const char* folder : kFolders64) {
        if (amd64 && !MakeFolders(drive + "/" + folder, error)) {
            return false;
        }
    }
    return true;
}

bool PlaceTools(const std::string& drive, const std::string& standin, std::string* error)
{
    for (const char* tool : kStandInTools) {
        std::error_code failure;
        std::filesystem::copy_file(standin, drive + "/Windows/System32/" + tool,
                                   std::filesystem::copy_options::overwrite_existing, failure);
        if (failure) {
            *error = "cannot place " + std::string(tool) + " from " + standin + ": " + failure.message();
            return false;
        }
    }
    return true;
}

struct EnvironmentValue {
    const char16_t* name;
    DWORD type;
    std::u16string data;
};

// Keys every Windows has, empty on a new machine.
const char* const kWindowsKeys[] = {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                                    "HKLM\\SOFTWARE\\Microsoft\\Ole"};

// The machine's environment as a new Windows has it, and the keys every Windows has.
bool WriteRegistry(const MachineOptions& options, std::string* error)
{
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const EnvironmentValue values[] = {
        {u"ComSpec", REG_EXPAND_SZ, u"%SystemRoot%\\system32\\cmd.exe"},
        {u"NUMBER_OF_PROCESSORS", REG_SZ, WideFromUtf8(std::to_string(processors > 0 ? processors : 1))},
        {u"OS", REG_SZ, u"Windows_NT"},
        {u"Path", REG_EXPAND_SZ, WideFromUtf8(kDefaultPath)},
        {u"PATHEXT", REG_SZ, u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC"},
        {u"PROCESSOR_ARCHITECTURE", REG_SZ, options.architecture == "amd64" ? u"AMD64" : u"x86"},
        {u"TEMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP"},
        {u"TMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP"},
        {u"windir", REG_EXPAND_SZ, u"%SystemRoot%"},
    };
    StoreTransaction transaction;
    RegKeyId key = 0;
    DWORD result = transaction.Begin(&kRegistrySchema) ? ERROR_SUCCESS : GetLastError();
    if (result == ERROR_SUCCESS) {
        result = RegStoreCreateKey(transaction.db, WideFromUtf8(kEnvironmentKey), &key, nullptr);
    }
    for (const EnvironmentValue& value : values) {
        if (result == ERROR_SUCCESS) {
            result = RegStoreSetString(transaction.db, key, value.name, value.type, value.data);
        }
    }
    for (const char* path : kWindowsKeys) {
        if (result == ERROR_SUCCESS) {
            result = RegStoreCreateKey(transaction.db, WideFromUtf8(path), &key, nullptr);
        }
    }
    if (result != ERROR_SUCCESS || !transaction.Commit()) {
        *error = "cannot write the machine's registry: " +
                 ErrorText(result != ERROR_SUCCESS ? result : GetLastError());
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
    if (options.ansi_code_page != "1252" && options.ansi_code_page != "65001") {
        *error = "bad ANSI code page \"" + options.ansi_code_page + "\" (expected 1252 or 65001)";
        return false;
    }
    if (!options.clone_of_domain.empty() && !IsDomainSidText(options.clone_of_domain)) {
        *error = "bad domain SID \"" + options.clone_of_domain + "\" (expected S-1-5-21-a-b-c)";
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
    std::string drives = std::string(absolute) + "/drives";
    if (!StoreCreate(absolute, error) || !MakeFolders(std::string(absolute) + "/run", error) ||
        !MakeFolders(drives, error)) {
        return false;
    }
    setenv("WINSIM_ROOT", absolute, 1);
    StoreTransaction transaction;
    if (!transaction.Begin() || !StoreSetSetting(transaction.db, "windows_version", options.version) ||
        !StoreSetSetting(transaction.db, "architecture", options.architecture) ||
        !StoreSetSetting(transaction.db, "computer_name", options.computer_name) ||
        !StoreSetSetting(transaction.db, kSettingAnsiCodePage, options.ansi_code_page) ||
        !StoreSetSetting(transaction.db, "system_root", "C:\\Windows") ||
        (!options.clone_of_domain.empty() &&
         !StoreSetSetting(transaction.db, kSettingMachineDomainSid, options.clone_of_domain)) ||
        !transaction.Commit()) {
        *error = "cannot write the machine settings";
        return false;
    }
    bool amd64 = options.architecture == "amd64";
    // What is put on drive C: here is the machine's own before anything is made through the file calls; a clone's
    // entries are given theirs as they are made.
    return DriveAdd('C', DRIVE_FIXED, "", "NTFS", error) && MakeWindowsFolders(drives + "/C", amd64, error) &&
           (options.tool_standin.empty() || PlaceTools(drives + "/C", options.tool_standin, error)) &&
           MachineAdopt(error) && WriteRegistry(options, error) && AccountsCreateDefaults(error) &&
           (options.populate == nullptr || options.populate(error)) && MachineAdopt(error);
}

bool MachineAdopt(std::string* error)
{
    for (const MachineModule* module : MachineModules()) {
        if (module->adopt != nullptr && !module->adopt(error)) {
            return false;
        }
    }
    return true;
}

}  // namespace winsim
