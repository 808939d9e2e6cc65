// The registry calls on the machine store's registry: key handles in the handle table, values with the A forms
// converting strings between UTF-16 and the machine's 8-bit code page (UTF-8).
//
// A 32-bit program on a 64-bit machine sees HKLM\SOFTWARE through its 32-bit view (SOFTWARE\WOW6432Node) unless it
// asks for the 64-bit view with KEY_WOW64_64KEY.
#include <windows.h>

#include "../kernel32/handle_table.h"
#include "../kernel32/text_conversion.h"
#include "../store/failure_injection.h"
#include "../store/registry_store.h"

#include <string.h>

namespace winsim {
namespace {

struct RegistryKey {
    KernelObject header;
    WideString path;  // the full path in the store, "HKEY_LOCAL_MACHINE\..."
};

void DestroyKey(KernelObject* object)
{
    delete reinterpret_cast<RegistryKey*>(object);
}

const HandleKind kRegistryKeyKind = {"registry key", DestroyKey, nullptr, nullptr};

const WCHAR* RootName(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE) {
        return u"HKEY_LOCAL_MACHINE";
    }
    if (key == HKEY_USERS) {
        return u"HKEY_USERS";
    }
    return nullptr;
}

// The predefined keys are the sign-extended values 0x80000000 to 0x8000000F.
bool IsPredefined(HKEY key)
{
    LONG_PTR value = reinterpret_cast<LONG_PTR>(key);
    return value >= static_cast<LONG>(0x80000000u) && value <= static_cast<LONG>(0x8000000Fu);
}

// The path and access of an open key; ERROR_INVALID_HANDLE for anything else.
DWORD KeyOf(HKEY key, WideString* path, DWORD* access)
{
    if (IsPredefined(key)) {
        const WCHAR* root = RootName(key);
        if (root == nullptr) {
            return ERROR_FILE_NOT_FOUND;  // roots the machine does not keep
        }
        *path = root;
        *access = KEY_ALL_ACCESS;
        return ERROR_SUCCESS;
    }
    RegistryKey* record = RecordFromHandle<RegistryKey>(key, &kRegistryKeyKind);
    if (record == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    *path = record->path;
    ObjectRelease(&record->header);
    DWORD flags = 0;
    HandleQuery(key, access, &flags);
    return ERROR_SUCCESS;
}

bool StartsWithIgnoringCase(const WideString& text, const char* prefix)
{
    size_t length = strlen(prefix);
    if (text.size() < length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        WCHAR unit = text[i];
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<WCHAR>(unit - 0x20);
        }
        if (unit != static_cast<WCHAR>(prefix[i])) {
            return false;
        }
    }
    return text.size() == length || text[length] == u'\\';
}

// The 32-bit view of HKLM\SOFTWARE for a 32-bit program on a 64-bit machine.
WideString ViewPath(const WideString& path, REGSAM access)
{
    BOOL wow64 = FALSE;
    if ((access & KEY_WOW64_64KEY) != 0 || !IsWow64Process(GetCurrentProcess(), &wow64) || !wow64 ||
        !StartsWithIgnoringCase(path, "HKEY_LOCAL_MACHINE\\SOFTWARE") ||
        StartsWithIgnoringCase(path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432NODE")) {
        return path;
    }
    size_t rest = strlen("HKEY_LOCAL_MACHINE\\SOFTWARE");
    return path.substr(0, rest) + u"\\WOW6432Node" + path.substr(rest);
}

WideString WideArgument(LPCWSTR text)
{
    return text != nullptr ? WideString(text) : WideString();
}

WideString WideArgument(LPCSTR text)
{
    return text != nullptr ? WideFromUtf8(text) : WideString();
}

// Opens (or creates) a key below `parent` and enters it in the handle table.
LSTATUS OpenCore(const char* call, HKEY parent, const WideString& sub_key, REGSAM access, bool create, PHKEY result,
                 LPDWORD disposition)
{
    if (FailureInjected(call, Utf8FromWide(sub_key.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    WideString path;
    DWORD parent_access = 0;
    DWORD error = KeyOf(parent, &path, &parent_access);
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    if (!sub_key.empty()) {
        path += u"\\" + sub_key;
    }
    path = ViewPath(path, access);

    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    RegKeyId id = 0;
    bool created = false;
    error = create ? RegStoreCreateKey(transaction.db, path, &id, &created) : RegStoreOpenKey(transaction.db, path, &id);
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    if (!transaction.Commit()) {
        return static_cast<LSTATUS>(GetLastError());
    }
    RegistryKey* record = new RegistryKey;
    ObjectInit(&record->header, &kRegistryKeyKind);
    record->path = path;
    HANDLE handle = HandleCreate(&record->header, access & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY), false);
    if (handle == nullptr) {
        return static_cast<LSTATUS>(GetLastError());
    }
    *result = handle;
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

// Begins a transaction on an open key that grants `needed`: the key's id in the store.
DWORD BeginOnKey(HKEY key, DWORD needed, StoreTransaction* transaction, RegKeyId* id)
{
    WideString path;
    DWORD access = 0;
    DWORD error = KeyOf(key, &path, &access);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if ((access & needed) != needed) {
        return ERROR_ACCESS_DENIED;
    }
    if (!transaction->Begin(&kRegistrySchema)) {
        return GetLastError();
    }
    // A key deleted while open answers as Windows does for a key marked for deletion.
    error = RegStoreOpenKey(transaction->db, path, id);
    return error == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : error;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converts stored UTF-16 string data (whole units) into 8-bit data of the same shape, terminators included.
std::vector<BYTE> NarrowData(const std::vector<BYTE>& data)
{
    WideString units(data.size() / sizeof(WCHAR), u'\0');
    memcpy(units.data(), data.data(), units.size() * sizeof(WCHAR));
    std::string narrow = Utf8FromWide(units.c_str(), units.size());
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::vector<BYTE> WidenData(const BYTE* data, DWORD size)
{
    WideString wide = WideFromUtf8(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<BYTE> bytes(wide.size() * sizeof(WCHAR));
    memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

LSTATUS QueryCore(const char* call, HKEY key, const WideString& name, bool narrow, LPDWORD type, LPBYTE data,
                  LPDWORD size)
{
    if (FailureInjected(call, Utf8FromWide(name.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    StoreTransaction transaction;
    RegKeyId id = 0;
    DWORD error = BeginOnKey(key, KEY_QUERY_VALUE, &transaction, &id);
    RegValue value;
    if (error == ERROR_SUCCESS) {
        error = RegStoreQueryValue(transaction.db, id, name, &value);
    }
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    transaction.Commit();
    std::vector<BYTE> bytes = narrow && IsStringType(value.type) ? NarrowData(value.data) : value.data;
    if (type != nullptr) {
        *type = value.type;
    }
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    DWORD capacity = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (bytes.size() > capacity) {
        return ERROR_MORE_DATA;
    }
    memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

LSTATUS SetCore(const char* call, HKEY key, const WideString& name, DWORD type, const BYTE* data, DWORD size,
                bool narrow)
{
    if (FailureInjected(call, Utf8FromWide(name.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (data == nullptr && size != 0) {
        return ERROR_NOACCESS;
    }
    std::vector<BYTE> bytes = narrow && IsStringType(type) ? WidenData(data, size)
                                                           : std::vector<BYTE>(data, data + size);
    StoreTransaction transaction;
    RegKeyId id = 0;
    DWORD error = BeginOnKey(key, KEY_SET_VALUE, &transaction, &id);
    if (error == ERROR_SUCCESS) {
        error = RegStoreSetValue(transaction.db, id, name, type, bytes.data(), bytes.size());
    }
    if (error == ERROR_SUCCESS && !transaction.Commit()) {
        error = GetLastError();
    }
    return static_cast<LSTATUS>(error);
}

LSTATUS DeleteCore(const char* call, HKEY key, const WideString& name)
{
    if (FailureInjected(call, Utf8FromWide(name.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    StoreTransaction transaction;
    RegKeyId id = 0;
    DWORD error = BeginOnKey(key, KEY_SET_VALUE, &transaction, &id);
    if (error == ERROR_SUCCESS) {
        error = RegStoreDeleteValue(transaction.db, id, name);
    }
    if (error == ERROR_SUCCESS && !transaction.Commit()) {
        error = GetLastError();
    }
    return static_cast<LSTATUS>(error);
}

// The name of subkey `index`; ERROR_NO_MORE_ITEMS past the last one.
DWORD SubkeyName(HKEY key, DWORD index, WideString* name)
{
    if (FailureInjected("RegEnumKeyEx")) {
        return GetLastError();
    }
    StoreTransaction transaction;
    RegKeyId id = 0;
    DWORD error = BeginOnKey(key, KEY_ENUMERATE_SUB_KEYS, &transaction, &id);
    std::vector<WideString> names;
    if (error == ERROR_SUCCESS) {
        error = RegStoreSubkeys(transaction.db, id, &names);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    transaction.Commit();
    if (index >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    *name = names[index];
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *length characters; *length becomes the name's length without its terminator.
template <typename Text, typename Char>
LSTATUS CopyName(const Text& text, Char* buffer, LPDWORD length)
{
    if (buffer == nullptr || length == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (text.size() + 1 > *length) {
        return ERROR_MORE_DATA;
    }
    memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult)
{
    (void)ulOptions;
    return OpenCore("RegOpenKeyExW", hKey, WideArgument(lpSubKey), samDesired, false, phkResult, nullptr);
}

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult)
{
    (void)ulOptions;
    return OpenCore("RegOpenKeyExA", hKey, WideArgument(lpSubKey), samDesired, false, phkResult, nullptr);
}

extern "C" LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition)
{
    (void)Reserved, (void)lpClass, (void)dwOptions, (void)lpSecurityAttributes;
    return OpenCore("RegCreateKeyExW", hKey, WideArgument(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

extern "C" LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition)
{
    (void)Reserved, (void)lpClass, (void)dwOptions, (void)lpSecurityAttributes;
    return OpenCore("RegCreateKeyExA", hKey, WideArgument(lpSubKey), samDesired, true, phkResult, lpdwDisposition);
}

extern "C" LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime)
{
    (void)lpReserved, (void)lpClass, (void)lpcchClass, (void)lpftLastWriteTime;
    WideString name;
    DWORD error = SubkeyName(hKey, dwIndex, &name);
    return error != ERROR_SUCCESS ? static_cast<LSTATUS>(error) : CopyName(name, lpName, lpcchName);
}

extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime)
{
    (void)lpReserved, (void)lpClass, (void)lpcchClass, (void)lpftLastWriteTime;
    WideString name;
    DWORD error = SubkeyName(hKey, dwIndex, &name);
    return error != ERROR_SUCCESS ? static_cast<LSTATUS>(error) : CopyName(Utf8FromWide(name.c_str()), lpName, lpcchName);
}

extern "C" LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData)
{
    (void)lpReserved;
    return QueryCore("RegQueryValueExW", hKey, WideArgument(lpValueName), false, lpType, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                           LPBYTE lpData, LPDWORD lpcbData)
{
    (void)lpReserved;
    return QueryCore("RegQueryValueExA", hKey, WideArgument(lpValueName), true, lpType, lpData, lpcbData);
}

extern "C" LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    return SetCore("RegSetValueExW", hKey, WideArgument(lpValueName), dwType, lpData, cbData, false);
}

extern "C" LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                                         const BYTE* lpData, DWORD cbData)
{
    (void)Reserved;
    return SetCore("RegSetValueExA", hKey, WideArgument(lpValueName), dwType, lpData, cbData, true);
}

extern "C" LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    return DeleteCore("RegDeleteValueW", hKey, WideArgument(lpValueName));
}

extern "C" LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return DeleteCore("RegDeleteValueA", hKey, WideArgument(lpValueName));
}

extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    if (IsPredefined(hKey)) {
        return ERROR_SUCCESS;
    }
    RegistryKey* record = RecordFromHandle<RegistryKey>(hKey, &kRegistryKeyKind);
    if (record == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    ObjectRelease(&record->header);
    return CloseHandle(hKey) ? ERROR_SUCCESS : static_cast<LSTATUS>(GetLastError());
}
