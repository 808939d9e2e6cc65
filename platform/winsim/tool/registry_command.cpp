// winsim reg: sets, deletes and shows registry values of a machine, writes a key as a hive file, and sets and shows
// a key's security as SDDL (through the native key calls, as an administrator who has enabled the backup, restore,
// ownership and auditing privileges).
#include "registry_command.h"
#include "machine_root.h"
#include "sddl_security.h"

#include <windows.h>

#include "kernel32/file_security.h"
#include "ntdll/hive_mounts.h"
#include "ntdll/key_names.h"
#include <native_registry.h>
#include "core/error_text.h"
#include "ntdll/object_security.h"
#include "ntdll/path_mapping.h"
#include "ntdll/registry_store.h"
#include "ntdll/status_table.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

struct TypeName {
    const char* name;
    DWORD type;
};

const TypeName kTypes[] = {
    {"sz", REG_SZ}, {"expand_sz", REG_EXPAND_SZ}, {"dword", REG_DWORD}, {"binary", REG_BINARY},
};

int Problem(const std::string& message)
{
    fprintf(stderr, "winsim: %s\n%s", message.c_str(), kRegistryUsage);
    return 2;
}

int Failed(const std::string& what, DWORD error)
{
    fprintf(stderr, "winsim reg: %s: %s\n", what.c_str(), winsim::ErrorText(error).c_str());
    return 1;
}

// Binary data from hex digits, optionally separated by blanks; false for anything else.
bool ParseHex(const char* text, std::vector<BYTE>* bytes)
{
    std::string digits;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == ' ') {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
        digits += *c;
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        bytes->push_back(static_cast<BYTE>(strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

int SetValue(const std::string& key_path, const char* name, const char* type_name, const char* data)
{
    const TypeName* type = nullptr;
    for (const TypeName& known : kTypes) {
        type = strcmp(known.name, type_name) == 0 ? &known : type;
    }
    if (type == nullptr) {
        return Problem(std::string("unknown value type ") + type_name);
    }
    std::vector<BYTE> bytes;
    if (type->type == REG_DWORD) {
        char* end = nullptr;
        unsigned long number = strtoul(data, &end, 0);
        if (*data == '\0' || *end != '\0' || number > 0xFFFFFFFFul) {
            return Problem(std::string("not a 32-bit number: ") + data);
        }
        DWORD value = static_cast<DWORD>(number);
        bytes.assign(reinterpret_cast<BYTE*>(&value), reinterpret_cast<BYTE*>(&value) + sizeof value);
    } else if (type->type == REG_BINARY) {
        if (!ParseHex(data, &bytes)) {
            return Problem(std::string("not hex bytes: ") + data);
        }
    } else {
        winsim::WideString text = winsim::WideFromUtf8(data);
        bytes.resize((text.size() + 1) * sizeof(WCHAR));
        memcpy(bytes.data(), text.c_str(), bytes.size());
    }
    winsim::StoreTransaction transaction;
    winsim::RegKeyId key = 0;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return Failed("opening the store", GetLastError());
    }
    DWORD error = winsim::RegStoreCreateKey(transaction.db, winsim::WideFromUtf8(key_path), &key, nullptr);
    if (error == ERROR_SUCCESS) {
        error = winsim::RegStoreSetValue(transaction.db, key, winsim::WideFromUtf8(name), type->type, bytes.data(),
                                         bytes.size());
    }
    if (error != ERROR_SUCCESS) {
        return Failed("setting " + key_path + "\\" + name, error);
    }
    return transaction.Commit() ? 0 : Failed("committing", GetLastError());
}

int DeleteValue(const std::string& key_path, const char* name)
{
    winsim::StoreTransaction transaction;
    winsim::RegKeyId key = 0;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return Failed("opening the store", GetLastError());
    }
    DWORD error = winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(key_path), &key);
    if (error == ERROR_SUCCESS) {
        error = winsim::RegStoreDeleteValue(transaction.db, key, winsim::WideFromUtf8(name));
    }
    if (error != ERROR_SUCCESS) {
        return Failed("deleting " + key_path + "\\" + name, error);
    }
    return transaction.Commit() ? 0 : Failed("committing", GetLastError());
}

int Dump(const std::string& key_path)
{
    winsim::StoreTransaction transaction;
    winsim::RegKeyId key = 0;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return Failed("opening the store", GetLastError());
    }
    winsim::WideString path = winsim::WideFromUtf8(key_path);
    DWORD error = winsim::RegStoreOpenKey(transaction.db, path, &key);
    if (error == ERROR_SUCCESS) {
        error = winsim::RegStoreDumpKey(transaction.db, path, key, stdout);
    }
    transaction.Commit();
    return error == ERROR_SUCCESS ? 0 : Failed("reading " + key_path, error);
}

// The native name (\REGISTRY\MACHINE\...) of a key the tool names by path; the Win32 error.
DWORD NativeNameOfPath(const std::string& key_path, winsim::WideString* native)
{
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(&winsim::kRegistrySchema, false)) {
        return GetLastError();
    }
    winsim::RegKeyId id = 0;
    winsim::KeyRow row;
    DWORD error = winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(key_path), &id);
    if (error == ERROR_SUCCESS) {
        NTSTATUS status = winsim::KeyRowRead(transaction.db, id, &row);
        status = status == STATUS_SUCCESS ? winsim::KeyFullName(transaction.db, row, native) : status;
        error = winsim::Win32ErrorOfStatus(status);
    }
    transaction.Commit();
    return error;
}

int Save(const std::string& key_path, const char* file)
{
    winsim::WideString native;
    winsim::MappedPath mapped;
    DWORD error = NativeNameOfPath(key_path, &native);
    if (error == ERROR_SUCCESS && !winsim::MapPath(std::string(file), &mapped)) {
        error = GetLastError();
    }
    if (error == ERROR_SUCCESS) {
        error = winsim::Win32ErrorOfStatus(winsim::HiveSaveKey(native, mapped.linux_path));
    }
    winsim::MappedPath saved;
    if (error == ERROR_SUCCESS && (!winsim::MapPath(mapped.windows, &saved) || !winsim::FileSecurityAdopt(saved))) {
        error = GetLastError();
    }
    return error == ERROR_SUCCESS ? 0 : Failed("saving " + key_path + " to " + file, error);
}

// Opens a key by path with backup semantics for the rights the parts need; false with the last error set.
bool OpenForSecurity(const char* key_path, ACCESS_MASK access, HANDLE* key)
{
    winsim::WideString native;
    DWORD error = NativeNameOfPath(key_path, &native);
    if (error == ERROR_SUCCESS) {
        UNICODE_STRING name = {static_cast<USHORT>(native.size() * sizeof(WCHAR)),
                               static_cast<USHORT>(native.size() * sizeof(WCHAR)), native.data()};
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, nullptr, nullptr);
        error = winsim::Win32ErrorOfStatus(
            ZwCreateKey(key, access, &attributes, 0, nullptr, REG_OPTION_BACKUP_RESTORE, nullptr));
    }
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool WriteKeySecurity(const char* key_path, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor)
{
    HANDLE key = nullptr;
    if (!OpenForSecurity(key_path, winsim::AccessToSet(parts), &key)) {
        return false;
    }
    DWORD error = winsim::Win32ErrorOfStatus(ZwSetSecurityObject(key, parts, descriptor));
    ZwClose(key);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

bool ReadKeySecurity(const char* key_path, SECURITY_INFORMATION parts, std::vector<BYTE>* descriptor)
{
    HANDLE key = nullptr;
    if (!OpenForSecurity(key_path, winsim::AccessToQuery(parts), &key)) {
        return false;
    }
    ULONG needed = 0;
    NTSTATUS status = ZwQuerySecurityObject(key, parts, nullptr, 0, &needed);
    if (status == STATUS_BUFFER_TOO_SMALL) {
        descriptor->resize(needed);
        status = ZwQuerySecurityObject(key, parts, descriptor->data(), needed, &needed);
    }
    ZwClose(key);
    SetLastError(winsim::Win32ErrorOfStatus(status));
    return status == STATUS_SUCCESS;
}

}  // namespace

const char kRegistryUsage[] =
    "  winsim reg <root> set <key> <name> sz|expand_sz|dword|binary <data>\n"
    "      creates the key as needed and sets a value (\"\" names the default value; binary data as hex bytes)\n"
    "  winsim reg <root> delete-value <key> <name>\n"
    "  winsim reg <root> dump <key>\n"
    "      shows a key's values and subkeys (keys as HKLM\\SOFTWARE\\..., HKU\\...)\n"
    "  winsim reg <root> save <key> <Windows path>\n"
    "      writes the key with its values and subkeys, but no volatile key, as a hive file RegLoadKey loads\n"
    "  winsim reg <root> set-security <key> <SDDL>\n"
    "      sets the parts of the key's security the SDDL names (O:, G:, D:, S:) as given\n"
    "  winsim reg <root> show-security <key>\n"
    "      prints the owner, group, DACL and SACL of the key as SDDL\n";

int RegistryCommand(int argc, char** argv)
{
    if (argc < 3) {
        return Problem("reg: a machine's folder, an action and a key are needed");
    }
    std::string root_error;
    if (!UseMachine(argv[0], &root_error)) {
        fprintf(stderr, "winsim: %s\n", root_error.c_str());
        return 1;
    }
    std::string action = argv[1];
    if (action == "set" && argc == 6) {
        return SetValue(argv[2], argv[3], argv[4], argv[5]);
    }
    if (action == "delete-value" && argc == 4) {
        return DeleteValue(argv[2], argv[3]);
    }
    if (action == "dump" && argc == 3) {
        return Dump(argv[2]);
    }
    if (action == "save" && argc == 4) {
        return Save(argv[2], argv[3]);
    }
    EnableSecurityPrivileges();
    if (action == "set-security" && argc == 4) {
        return SetSecurityFromSddl("winsim reg", argv[2], argv[3], WriteKeySecurity);
    }
    if (action == "show-security" && argc == 3) {
        return ShowSecurityAsSddl("winsim reg", argv[2], ReadKeySecurity);
    }
    return Problem("reg: unknown action or wrong number of arguments: " + action);
}
