#include "path_mapping.h"

#include "core/machine_paths.h"
#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "drives.h"

#include <ctype.h>
#include <dirent.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace winsim {
namespace {

constexpr char kForbiddenInNames[] = "<>:\"|?*/";

// A path broken into its parts before it is mapped.
struct ParsedPath {
    PathKind kind;
    char drive;
    std::vector<std::string> components;
    bool trailing_separator;
};

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveSpec(const std::string& path, size_t at)
{
    return path.size() >= at + 2 && isalpha(static_cast<unsigned char>(path[at])) && path[at + 1] == ':';
}

// Splits at separators and applies '.' and '..' unless verbatim; drops trailing dots and spaces of names.
bool AppendComponents(const std::string& text, bool verbatim, std::vector<std::string>* components)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = at;
        while (end < text.size() && !(text[end] == '\\' || (!verbatim && text[end] == '/'))) {
            ++end;
        }
        std::string name = text.substr(at, end - at);
        at = end + 1;
        if (!verbatim) {
            if (name == ".") {
                continue;
            }
            if (name == "..") {
                if (!components->empty()) {
                    components->pop_back();
                }
                continue;
            }
            while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
                name.pop_back();
            }
        }
        if (name.empty()) {
            continue;
        }
        if (name == "." || name == "..") {  // a verbatim path has no parent steps: never leave the drive
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        for (char c : name) {
            if (strchr(kForbiddenInNames, c) != nullptr || (c > 0 && c < 32)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        }
        components->push_back(name);
    }
    return true;
}

bool IsNullDeviceName(const std::string& name)
{
    std::string base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    return SameNameIgnoringCase(base, "NUL");
}

bool ParseCurrent(ParsedPath* parsed)
{
    std::string current = CurrentWindowsDirectory();
    parsed->drive = current[0];
    return AppendComponents(current.substr(2), false, &parsed->components);
}

bool Parse(const std::string& path, ParsedPath* parsed)
{
    *parsed = ParsedPath{PathKind::kFile, 0, {}, false};
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    parsed->trailing_separator = IsSeparator(path.back());
    if (path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\??\\", 0) == 0) {
        std::string rest = path.substr(4);
        if (IsDriveSpec(rest, 0) && rest.size() == 2) {  // \\?\C: names the volume, \\?\C:\ its root folder
            parsed->kind = PathKind::kVolumeDevice;
            parsed->drive = static_cast<char>(toupper(static_cast<unsigned char>(rest[0])));
            return true;
        }
        if (IsDriveSpec(rest, 0) && rest[2] == '\\') {
            parsed->drive = static_cast<char>(toupper(static_cast<unsigned char>(rest[0])));
            return AppendComponents(rest.substr(2), true, &parsed->components);
        }
        if (rest.rfind("Volume{", 0) == 0 || rest.rfind("volume{", 0) == 0) {
            size_t close = rest.find('}');
            if (close == std::string::npos) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
            parsed->drive = DriveOfVolumeGuid(rest.substr(6, close - 5));
            if (parsed->drive == 0) {
                SetLastError(ERROR_PATH_NOT_FOUND);
                return false;
            }
            if (close + 1 == rest.size()) {  // \\?\Volume{GUID} names the volume, with a backslash its root folder
                parsed->kind = PathKind::kVolumeDevice;
                return true;
            }
            return AppendComponents(rest.substr(close + 1), true, &parsed->components);
        }
        SetLastError(rest.rfind("UNC\\", 0) == 0 ? ERROR_BAD_NETPATH : ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        if (path.size() >= 4 && path[2] == '.' && IsSeparator(path[3])) {
            std::string device = path.substr(4);
            if (IsDriveSpec(device, 0) && device.size() == 2) {
                parsed->kind = PathKind::kVolumeDevice;
                parsed->drive = static_cast<char>(toupper(static_cast<unsigned char>(device[0])));
                return true;
            }
            if (IsNullDeviceName(device)) {
                parsed->kind = PathKind::kNullDevice;
                return true;
            }
            SetLastError(ERROR_FILE_NOT_FOUND);
            return false;
        }
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    size_t at = 0;
    if (IsDriveSpec(path, 0)) {
        parsed->drive = static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
        at = 2;
        if (at == path.size() || !IsSeparator(path[at])) {
            // C:name is relative to the current folder if that is on C:, else to the root of C:.
            std::string current = CurrentWindowsDirectory();
            if (current[0] == parsed->drive && !AppendComponents(current.substr(2), false, &parsed->components)) {
                return false;
            }
        }
    } else if (IsSeparator(path[0])) {
        parsed->drive = CurrentWindowsDirectory()[0];
    } else if (!ParseCurrent(parsed)) {
        return false;
    }
    if (!AppendComponents(path.substr(at), false, &parsed->components)) {
        return false;
    }
    if (!parsed->components.empty() && IsNullDeviceName(parsed->components.back())) {
        *parsed = ParsedPath{PathKind::kNullDevice, 0, {}, false};
    }
    return true;
}

std::string WindowsText(const ParsedPath& parsed)
{
    if (parsed.kind == PathKind::kNullDevice) {
        return "\\\\.\\NUL";
    }
    if (parsed.kind == PathKind::kVolumeDevice) {
        return std::string("\\\\.\\") + parsed.drive + ":";
    }
    std::string text = std::string(1, parsed.drive) + ":";
    for (const std::string& name : parsed.components) {
        text += "\\" + name;
    }
    if (parsed.components.empty() || parsed.trailing_separator) {
        text += "\\";
    }
    return text;
}

// The on-disk name in `folder` that equals `name` without case, or `name` itself when there is none.
bool FindEntry(const std::string& folder, const std::string& name, std::string* found)
{
    struct stat info;
    std::string exact = folder + "/" + name;
    if (lstat(exact.c_str(), &info) == 0) {
        *found = name;
        return true;
    }
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        return false;
    }
    bool matched = false;
    while (dirent* entry = readdir(directory)) {
        if (SameNameIgnoringCase(entry->d_name, name)) {
            *found = entry->d_name;
            matched = true;
            break;
        }
    }
    closedir(directory);
    return matched;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string CurrentWindowsDirectory()
{
    char buffer[PATH_MAX];
    std::string windows;
    if (getcwd(buffer, sizeof buffer) != nullptr && WindowsPathOfLinux(buffer, &windows)) {
        return windows;
    }
    return "C:\\";
}

bool WindowsPathOfLinux(const std::string& linux_path, std::string* windows)
{
    std::string root;
    if (!MachineRoot(&root)) {
        return false;
    }
    char resolved_root[PATH_MAX];
    if (realpath(root.c_str(), resolved_root) != nullptr) {
        root = resolved_root;
    }
    std::string prefix = root + "/drives/";
    if (linux_path.rfind(prefix, 0) != 0 || linux_path.size() < prefix.size() + 1 ||
        !isupper(static_cast<unsigned char>(linux_path[prefix.size()])) ||
        (linux_path.size() > prefix.size() + 1 && linux_path[prefix.size() + 1] != '/')) {
        return false;
    }
    *windows = std::string(1, linux_path[prefix.size()]) + ":\\";
    std::string rest = linux_path.substr(prefix.size() + 1);
    for (size_t at = 0; at < rest.size(); ++at) {
        if (rest[at] == '/') {
            if (at + 1 < rest.size() && windows->back() != '\\') {
                *windows += '\\';
            }
        } else {
            *windows += rest[at];
        }
    }
    return true;
}

bool FullWindowsPath(const std::string& path, std::string* full)
{
    if (path.rfind("\\\\?\\", 0) == 0) {
        *full = path;
        return true;
    }
    ParsedPath parsed;
    if (!Parse(path, &parsed)) {
        return false;
    }
    *full = WindowsText(parsed);
    return true;
}

bool MapPath(const std::string& path, MappedPath* mapped)
{
    ParsedPath parsed;
    if (!Parse(path, &parsed)) {
        return false;
    }
    *mapped = MappedPath{parsed.kind, parsed.drive, WindowsText(parsed), "", false, false, parsed.trailing_separator};
    // Without "\\?\" a path's full form must fit MAX_PATH UTF-16 units with its terminator.
    bool verbatim = path.rfind("\\\\?\\", 0) == 0 || path.rfind("\\??\\", 0) == 0;
    if (!verbatim && WideFromUtf8(mapped->windows).size() >= MAX_PATH) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    if (parsed.kind == PathKind::kNullDevice) {
        mapped->linux_path = "/dev/null";
        mapped->exists = mapped->parent_exists = true;
        return true;
    }
    std::string drive;
    if (!MachineDrivePath(parsed.drive, &drive) || !IsDirectory(drive)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    mapped->linux_path = drive;
    mapped->exists = mapped->parent_exists = true;
    if (parsed.kind == PathKind::kVolumeDevice) {
        return true;
    }
    bool existing = true;
    for (size_t i = 0; i < parsed.components.size(); ++i) {
        std::string name = parsed.components[i];
        bool last = i + 1 == parsed.components.size();
        if (existing) {
            mapped->parent_exists = IsDirectory(mapped->linux_path);
            existing = mapped->parent_exists && FindEntry(mapped->linux_path, name, &name);
        } else if (last) {
            mapped->parent_exists = false;
        }
        mapped->linux_path += "/" + name;
    }
    mapped->exists = existing;
    if (existing && parsed.trailing_separator && !parsed.components.empty() && !IsDirectory(mapped->linux_path)) {
        SetLastError(ERROR_INVALID_NAME);  // "file.txt\" names no folder
        return false;
    }
    return true;
}

bool MapPath(LPCWSTR path, MappedPath* mapped)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return MapPath(Utf8FromWide(path), mapped);
}

}  // namespace winsim
