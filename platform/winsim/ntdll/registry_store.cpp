#include "registry_store.h"

#include "core/case_folding.h"
#include "core/error_text.h"
#include "core/machine_module.h"
#include "hive_mounts.h"
#include "key_names.h"
#include "status_table.h"

#include <stdio.h>
#include <string.h>

namespace winsim {
namespace {

DWORD ErrorOf(NTSTATUS status)
{
    return Win32ErrorOfStatus(status);
}

// The roots a path may begin with, and their names below \Registry.
struct RootAlias {
    const char* short_name;
    const char* long_name;
    const WCHAR* native;
};

const RootAlias kRootAliases[] = {
    {"HKLM", "HKEY_LOCAL_MACHINE", u"Machine"},
    {"HKU", "HKEY_USERS", u"User"},
};

// Looks a path up by the key layer's names (key_names.h): its root becomes \Registry\Machine or \Registry\User and
// the rest stays as it is, so links on the way are followed and the last component is not. Any other root names no
// key, though its components are checked as any path's.
DWORD LookUpPath(sqlite3* db, const WideString& path, KeyLookup* lookup)
{
    WideString root = path.substr(0, path.find(u'\\'));
    std::string folded = UpperCaseName(Utf8FromWide(root.c_str(), root.size()));
    const RootAlias* alias = nullptr;
    for (const RootAlias& known : kRootAliases) {
        alias = folded == known.short_name || folded == known.long_name ? &known : alias;
    }
    WideString below = alias != nullptr ? WideString(alias->native) : root;
    WideString native = u"\\Registry\\" + below + path.substr(root.size());
    NTSTATUS status = KeyLookupName(db, nullptr, native, true, lookup);
    if (status == STATUS_OBJECT_NAME_INVALID) {
        return ERROR_INVALID_PARAMETER;
    }
    return status == STATUS_SUCCESS && alias == nullptr ? ERROR_FILE_NOT_FOUND : ErrorOf(status);
}

// A restart: every loaded hive is written back to its file and unloaded, and the volatile keys are gone.
bool RebootRegistry(std::vector<std::string>*, std::string* error)
{
    NTSTATUS unloaded = HivesUnloadAll();
    if (unloaded != STATUS_SUCCESS) {
        *error = "the loaded hives cannot be unloaded: " + ErrorText(ErrorOf(unloaded));
        return false;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema) || KeyRowDeleteVolatile(transaction.db) != STATUS_SUCCESS ||
        !transaction.Commit()) {
        *error = "the registry's volatile keys cannot be removed: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

const char* const kRegistryTables[] = {"registry_keys", "registry_values", nullptr};

}  // namespace

extern const MachineModule kRegistryModule = {.name = "registry",
                                              .schema = &kRegistrySchema,
                                              .tables = kRegistryTables,
                                              .reboot = RebootRegistry,
                                              .dump = RegStoreDumpAll};

DWORD RegStoreOpenKey(sqlite3* db, const WideString& path, RegKeyId* key)
{
    KeyLookup lookup;
    DWORD error = LookUpPath(db, path, &lookup);
    if (error == ERROR_SUCCESS && !lookup.found) {
        error = ERROR_FILE_NOT_FOUND;
    }
    if (error == ERROR_SUCCESS) {
        *key = lookup.key.id;
    }
    return error;
}

DWORD RegStoreCreateKey(sqlite3* db, const WideString& path, RegKeyId* key, bool* created)
{
    KeyLookup lookup;
    DWORD error = LookUpPath(db, path, &lookup);
    RegKeyId current = lookup.found ? lookup.key.id : lookup.parent.id;
    for (size_t i = 0; error == ERROR_SUCCESS && !lookup.found && i < lookup.missing.size(); ++i) {
        KeyRow row;
        row.parent = current;
        row.name = lookup.missing[i];
        error = ErrorOf(KeyRowInsert(db, &row));
        current = row.id;
    }
    if (error == ERROR_SUCCESS) {
        *key = current;
    }
    if (error == ERROR_SUCCESS && created != nullptr) {
        *created = !lookup.found;
    }
    return error;
}

DWORD RegStoreDeleteTree(sqlite3* db, RegKeyId key)
{
    return ErrorOf(KeyRowDeleteTree(db, key));
}

DWORD RegStoreSetValue(sqlite3* db, RegKeyId key, const WideString& name, DWORD type, const void* data, size_t size)
{
    if (name.size() > kMaxValueNameLength) {
        return ERROR_INVALID_PARAMETER;
    }
    const BYTE* bytes = static_cast<const BYTE*>(data);
    return ErrorOf(ValueRowSet(db, key, ValueRow{name, type, std::vector<BYTE>(bytes, bytes + size)}));
}

DWORD RegStoreQueryValue(sqlite3* db, RegKeyId key, const WideString& name, RegValue* value)
{
    return ErrorOf(ValueRowFind(db, key, name, value));
}

DWORD RegStoreDeleteValue(sqlite3* db, RegKeyId key, const WideString& name)
{
    return ErrorOf(ValueRowDelete(db, key, name));
}

DWORD RegStoreSubkeys(sqlite3* db, RegKeyId key, std::vector<WideString>* names)
{
    std::vector<KeyRow> rows;
    NTSTATUS status = KeyRowChildren(db, key, &rows);
    for (const KeyRow& row : rows) {
        names->push_back(row.name);
    }
    return ErrorOf(status);
}

DWORD RegStoreValues(sqlite3* db, RegKeyId key, std::vector<RegValue>* values)
{
    return ErrorOf(ValueRowList(db, key, values));
}

DWORD RegStoreSetString(sqlite3* db, RegKeyId key, const WideString& name, DWORD type, const WideString& text)
{
    return RegStoreSetValue(db, key, name, type, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
}

DWORD RegStoreSetDword(sqlite3* db, RegKeyId key, const WideString& name, DWORD number)
{
    return RegStoreSetValue(db, key, name, REG_DWORD, &number, sizeof number);
}

DWORD RegStoreGetString(sqlite3* db, RegKeyId key, const WideString& name, WideString* text)
{
    RegValue value;
    DWORD error = RegStoreQueryValue(db, key, name, &value);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if ((value.type != REG_SZ && value.type != REG_EXPAND_SZ) || value.data.size() % sizeof(WCHAR) != 0) {
        return ERROR_INVALID_DATA;
    }
    text->assign(reinterpret_cast<const WCHAR*>(value.data.data()), value.data.size() / sizeof(WCHAR));
    while (!text->empty() && text->back() == 0) {
        text->pop_back();
    }
    return ERROR_SUCCESS;
}

DWORD RegStoreGetDword(sqlite3* db, RegKeyId key, const WideString& name, DWORD* number)
{
    RegValue value;
    DWORD error = RegStoreQueryValue(db, key, name, &value);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (value.type != REG_DWORD || value.data.size() != sizeof(DWORD)) {
        return ERROR_INVALID_DATA;
    }
    memcpy(number, value.data.data(), sizeof(DWORD));
    return ERROR_SUCCESS;
}

std::string RegTypeName(DWORD type)
{
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return std::to_string(type);
    }
}

std::string RegDataText(const RegValue& value)
{
    const std::vector<BYTE>& data = value.data;
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ || value.type == REG_MULTI_SZ) &&
        data.size() % sizeof(WCHAR) == 0) {
        WideString text(reinterpret_cast<const WCHAR*>(data.data()), data.size() / sizeof(WCHAR));
        while (!text.empty() && text.back() == 0) {
            text.pop_back();
        }
        std::string out;
        size_t start = 0;
        for (size_t end; (end = text.find(WCHAR{0}, start)) != WideString::npos; start = end + 1) {
            out += Utf8FromWide(text.c_str() + start, end - start) + " | ";
        }
        return out + Utf8FromWide(text.c_str() + start, text.size() - start);
    }
    char number[64];
    if (value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
        DWORD dword;
        memcpy(&dword, data.data(), sizeof dword);
        snprintf(number, sizeof number, "%u (0x%08x)", dword, dword);
        return number;
    }
    if (value.type == REG_QWORD && data.size() == sizeof(ULONGLONG)) {
        ULONGLONG qword;
        memcpy(&qword, data.data(), sizeof qword);
        snprintf(number, sizeof number, "%llu (0x%016llx)", static_cast<unsigned long long>(qword),
                 static_cast<unsigned long long>(qword));
        return number;
    }
    std::string hex;
    for (BYTE byte : data) {
        snprintf(number, sizeof number, hex.empty() ? "%02x" : " %02x", byte);
        hex += number;
    }
    return hex;
}

}  // namespace winsim
