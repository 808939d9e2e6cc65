/*
 * Builds the flat list of MachineEntry items that the SID search walks. Every drive's folder tree
 * comes first, then every registry key with its values, then the keys of hive files found on the
 * drives that are not loaded. The folder walk records hive files by index as it lists them. The
 * registry pass reads through a store transaction, and the same transaction then answers whether
 * each hive file is loaded. Any listing or read failure stops the whole read with a message,
 * leaving the entries read so far in the vector.
 */
#include "machine_contents.h"

#include "core/machine_paths.h"
#include "core/machine_store.h"
#include "kernel32/file_security.h"
#include "ntdll/hive_mounts.h"
#include "ntdll/path_mapping.h"
#include "ntdll/registry_keys.h"
#include "ntdll/security_records.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::string KeyDetails(const winsim::KeyRow& key)
{
    return "class=" + winsim::Utf8FromWide(key.class_name.c_str()) + " title=" + std::to_string(key.title_index) +
           " options=" + std::to_string(key.options);
}

// A key (already named `path`), its values, then its subkeys.
bool AddStoredKey(sqlite3* db, const winsim::KeyRow& key, const std::string& path,
                  std::vector<MachineEntry>* entries)
{
    // The key's entry goes in before its values and subkeys, which gives a depth-first,
    // parent-first order; values carry no descriptor of their own.
    entries->push_back({EntryKind::kKey, "registry", path, key.name, KeyDetails(key), REG_NONE, {}, key.security});
    std::vector<winsim::ValueRow> values;
    std::vector<winsim::KeyRow> children;
    if (winsim::ValueRowList(db, key.id, &values) != STATUS_SUCCESS ||
        winsim::KeyRowChildren(db, key.id, &children) != STATUS_SUCCESS) {
        return false;
    }
    for (const winsim::ValueRow& value : values) {
        entries->push_back({EntryKind::kValue, "registry", path, value.name, "", value.type, value.data, {}});
    }
    for (const winsim::KeyRow& child : children) {
        // A child's path is its parent's path, a backslash and its own name; the first failure
        // anywhere below stops the whole walk.
        if (!AddStoredKey(db, child, path + "\\" + winsim::Utf8FromWide(child.name.c_str()), entries)) {
            return false;
        }
    }
    return true;
}

// A key of a hive file. The root's stored name is the name it was last loaded under, which a load ignores: it is
// left out.
void AddHiveKey(const winsim::HiveKey& key, const std::string& file, const std::string& path,
                std::vector<MachineEntry>* entries)
{
    // The root is passed an empty path, so its entry has an empty name and its children's paths
    // begin with a backslash, as in \Software\App.
    winsim::WideString name = path.empty() ? winsim::WideString() : key.key.name;
    entries->push_back({EntryKind::kKey, file, path, name, KeyDetails(key.key), REG_NONE, {}, key.key.security});
    for (const winsim::ValueRow& value : key.values) {
        entries->push_back({EntryKind::kValue, file, path, value.name, "", value.type, value.data, {}});
    }
    for (const winsim::HiveKey& child : key.subkeys) {
        AddHiveKey(child, file, path + "\\" + winsim::Utf8FromWide(child.key.name.c_str()), entries);
    }
}

bool IsHiveFile(const fs::path& path)
{
    // A file shorter than 8 bytes fails the read and is not treated as a hive; the magic is
    // compared over exactly 8 bytes.
    char magic[8] = {};
    std::ifstream in(path, std::ios::binary);
    return in.read(magic, sizeof magic) && std::string(magic, sizeof magic) == "WSIMHIVE";
}

std::vector<BYTE> OwnDescriptor(const std::string& windows_path, bool folder)
{
    winsim::MappedPath mapped;
    winsim::ObjectSecurity security;
    // A path that cannot be mapped, or whose security cannot be read, gives an empty descriptor,
    // which the entries treat as taking the parent's.
    if (!winsim::MapPath(windows_path, &mapped) || !winsim::FileSecurityRead(mapped, folder, &security)) {
        return {};
    }
    return winsim::SelfRelativeBytes(security.own);
}

// A hive file found on a drive: its Windows and Linux paths and its entry.
struct HiveFile {
    std::string windows_path;
    fs::path linux_path;
    // This is an index rather than a pointer because the entries vector keeps growing, and a
    // reallocation would leave a pointer dangling.
    size_t entry;
};

// A drive's folder and everything below it, names in order; junctions and symbolic links are listed, never
// entered. Hive files go to `hives`.
bool AddFolder(const fs::path& folder, const std::string& windows_path, std::vector<MachineEntry>* entries,
               std::vector<HiveFile>* hives)
{
    std::vector<fs::directory_entry> children;
    std::error_code failure;
    // Children are gathered first and then sorted, because directory_iterator gives no fixed
    // order; sorting the paths puts the names in order.
    for (const fs::directory_entry& child : fs::directory_iterator(folder, failure)) {
        children.push_back(child);
    }
    if (failure) {
        return false;
    }
    std::sort(children.begin(), children.end());
    for (const fs::directory_entry& child : children) {
        std::string name = child.path().filename().string();
        std::string path = windows_path + "\\" + name;
        // The link test comes first because is_directory follows links. A link to a folder is
        // therefore listed as kLink and never walked, which keeps the walk out of loops.
        EntryKind kind = child.is_symlink()     ? EntryKind::kLink
                         : child.is_directory() ? EntryKind::kFolder
                                                : EntryKind::kFile;
        bool folder_like = kind != EntryKind::kFile;
        entries->push_back({kind, "drives", path, winsim::WideFromUtf8(name), "", REG_NONE, {},
                            OwnDescriptor(path, folder_like)});
        if (kind == EntryKind::kFolder && !AddFolder(child.path(), path, entries, hives)) {
            return false;
        }
        if (kind == EntryKind::kFile && IsHiveFile(child.path())) {
            // entries->size() - 1 is the file entry just pushed, which later receives the hive's
            // raw bytes if the hive is not loaded.
            hives->push_back({path, child.path(), entries->size() - 1});
        }
    }
    return true;
}

}  // namespace

bool ReadMachineContents(std::vector<MachineEntry>* entries, std::string* error)
{
    std::string root;
    if (!winsim::MachineRoot(&root)) {
        *error = "no machine";
        return false;
    }
    std::vector<HiveFile> hives;
    std::vector<std::string> letters;
    for (const fs::directory_entry& drive : fs::directory_iterator(fs::path(root) / "drives")) {
        letters.push_back(drive.path().filename().string());
    }
    // Sorted drive letters give the fixed order that the header promises.
    std::sort(letters.begin(), letters.end());
    for (const std::string& letter : letters) {
        std::string drive_root = letter + ":";
        // The drive root gets an entry with an empty name, and its descriptor is read from "X:\"
        // with the trailing backslash.
        entries->push_back({EntryKind::kFolder, "drives", drive_root, winsim::WideString(), "", REG_NONE, {},
                            OwnDescriptor(drive_root + "\\", true)});
        if (!AddFolder(fs::path(root) / "drives" / letter, drive_root, entries, &hives)) {
            *error = "cannot list drive " + letter;
            return false;
        }
    }
    winsim::StoreTransaction transaction;
    std::vector<winsim::KeyRow> roots;
    // The top-level registry keys are the children of id 0.
    if (!transaction.Begin(&winsim::kRegistrySchema, false) ||
        winsim::KeyRowChildren(transaction.db, 0, &roots) != STATUS_SUCCESS) {
        *error = "cannot read the registry";
        return false;
    }
    for (const winsim::KeyRow& key : roots) {
        if (!AddStoredKey(transaction.db, key, winsim::Utf8FromWide(key.name.c_str()), entries)) {
            *error = "cannot read the registry below " + winsim::Utf8FromWide(key.name.c_str());
            return false;
        }
    }
    for (const HiveFile& file : hives) {
        bool loaded = false;
        winsim::HiveKey hive;
        // A loaded hive is skipped, since its keys are already among the registry entries in their
        // current state; only hives that are not loaded are read from their file.
        if (winsim::HiveFileLoaded(transaction.db, file.windows_path, &loaded) != STATUS_SUCCESS ||
            (!loaded && winsim::HiveFileRead(file.linux_path.string(), &hive) != STATUS_SUCCESS)) {
            *error = "cannot read the hive file " + file.windows_path;
            return false;
        }
        if (!loaded) {
            std::ifstream in(file.linux_path, std::ios::binary);
            (*entries)[file.entry].data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            // The hive's keys are scoped by the file's Windows path, with key paths relative to
            // the hive root.
            AddHiveKey(hive, file.windows_path, "", entries);
        }
    }
    return true;
}
