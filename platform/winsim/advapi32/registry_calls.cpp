// The Win32 registry calls as thin wrappers over the native key calls (native_registry.h), as on Windows:
// key handles are native key handles, errors are the native statuses converted. The A forms convert names, classes
// and string data between UTF-16 and the machine's ANSI code page. RegCreateKeyEx makes the missing keys
// above the one asked for, which ZwCreateKey does not.
#include <windows.h>

#include "core/failure_injection.h"
#include "kernel32/code_pages.h"
#include "registry_handles.h"

#include <ntstatus.h>

#include <string.h>

#include <vector>

namespace winsim {
namespace {

// A null name becomes an empty string. The A overload converts through the machine's ANSI code
// page.
WideString WideArgument(LPCWSTR text)
{
    return text != nullptr ? WideString(text) : WideString();
}

WideString WideArgument(LPCSTR text)
{
    return text != nullptr ? WideFromAnsi(text) : WideString();
}

// Length and MaximumLength count bytes, not characters: a 5-character name gives 10. Buffer points
// into `text`, so the string must outlive the UNICODE_STRING and every call that uses it.
UNICODE_STRING CountedOf(const WideString& text)
{
    USHORT bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    return UNICODE_STRING{bytes, bytes, const_cast<WCHAR*>(text.data())};
}

// The RegCreateKeyEx arguments carried to ZwCreateKey. `disposition` is the caller's out pointer
// and is written only when the last create succeeds.
struct CreateRequest {
    WideString class_name;
    DWORD options;
    const SECURITY_ATTRIBUTES* security;
    DWORD* disposition;
};

// With a null `request` the key gets no class, options 0 and default security. An empty class is
// passed as a null pointer. bInheritHandle becomes OBJ_INHERIT, and lpSecurityDescriptor becomes
// the object's descriptor.
NTSTATUS CreateOne(HANDLE root, const WideString& name, ACCESS_MASK access, const CreateRequest* request,
                   HANDLE* key, ULONG* disposition)
{
    UNICODE_STRING text = CountedOf(name);
    static const WideString kNoClass;
    UNICODE_STRING class_text = CountedOf(request != nullptr ? request->class_name : kNoClass);
    const SECURITY_ATTRIBUTES* security = request != nullptr ? request->security : nullptr;
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text,
                               OBJ_CASE_INSENSITIVE | (security != nullptr && security->bInheritHandle ? OBJ_INHERIT : 0),
                               root, security != nullptr ? security->lpSecurityDescriptor : nullptr);
    return ZwCreateKey(key, access, &object, 0, class_text.Length != 0 ? &class_text : nullptr,
                       request != nullptr ? request->options : 0, disposition);
}

// ZwCreateKey of `name` below `root`; when keys above it are missing, each of them from the top first (default
// security, the same volatility).
NTSTATUS CreateWithParents(HANDLE root, const WideString& name, ACCESS_MASK access, const CreateRequest& request,
                           HANDLE* key)
{
    ULONG disposition = 0;
    NTSTATUS status = CreateOne(root, name, access, &request, key, &disposition);
    // An absolute name's own keys begin after \Registry\<root>.
    size_t at = root == nullptr ? name.find(u'\\', name.find(u'\\', 1) + 1) : 0;
    CreateRequest parents = {WideString(), request.options, nullptr, nullptr};
    // The loop runs only when the first attempt failed for a missing parent. Continuing the
    // example, `end` is 26 and "\Registry\Machine\Software" is created or opened. With `at` at 26
    // no further backslash exists, so the full name is created again with the caller's request.
    while (status == STATUS_OBJECT_NAME_NOT_FOUND && at != WideString::npos && at < name.size()) {
        size_t end = name.find(u'\\', at + 1);
        if (end == WideString::npos) {
            status = CreateOne(root, name, access, &request, key, &disposition);
            break;
        }
        HANDLE parent = nullptr;
        // A parent that already exists is simply opened, since ZwCreateKey opens existing keys.
        // Its handle is needed only to make it exist, so it is closed at once.
        NTSTATUS made = CreateOne(root, name.substr(0, end), KEY_CREATE_SUB_KEY, &parents, &parent, nullptr);
        // A failing parent's status replaces the original not-found status.
        if (made != STATUS_SUCCESS) {
            return made;
        }
        ZwClose(parent);
        at = end;
    }
    // The disposition comes from the last CreateOne call, so it describes the requested key, not
    // its parents.
    if (status == STATUS_SUCCESS && request.disposition != nullptr) {
        *request.disposition = disposition;
    }
    return status;
}

// Shared by RegOpenKeyEx and RegCreateKeyEx: a null `create` opens with ZwOpenKey, otherwise the
// key is created with its parents. NativeKeyName turns `parent` and `sub_key` into a native name
// and a root handle, and a null root means the name is absolute.
LSTATUS OpenCore(const char* call, HKEY parent, const WideString& sub_key, DWORD open_options, REGSAM access,
                 const CreateRequest* create, PHKEY result)
{
    if (FailureInjected(call, Utf8FromWide(sub_key.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    WideString name;
    HANDLE root = nullptr;
    DWORD error = NativeKeyName(parent, sub_key, access, &name, &root);
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    // The WOW64 view bits reach NativeKeyName with the rest of `access`, but are removed from the
    // rights the native calls receive.
    ACCESS_MASK rights = access & ~static_cast<ACCESS_MASK>(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    HANDLE key = nullptr;
    NTSTATUS status;
    if (create != nullptr) {
        status = CreateWithParents(root, name, rights, *create, &key);
    } else {
        UNICODE_STRING text = CountedOf(name);
        OBJECT_ATTRIBUTES object;
        // REG_OPTION_OPEN_LINK is the only open option used. For a create, the options travel in
        // the request instead.
        ULONG attributes = OBJ_CASE_INSENSITIVE | ((open_options & REG_OPTION_OPEN_LINK) != 0 ? OBJ_OPENLINK : 0);
        InitializeObjectAttributes(&object, &text, attributes, root, nullptr);
        status = ZwOpenKey(&key, rights, &object);
    }
    // `*result` is left untouched on failure.
    if (status == STATUS_SUCCESS) {
        *result = key;
    }
    return ErrorOfStatus(status);
}

// Only these three types are converted by the A forms; data of any other type passes through as
// raw bytes.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Converts stored UTF-16 string data (whole units) into 8-bit data of the same shape, terminators included.
std::vector<BYTE> NarrowData(const BYTE* data, size_t size)
{
    // An odd trailing byte is dropped: 11 bytes give 5 units. The explicit count lets terminators
    // and embedded nulls convert like other characters.
    WideString units(size / sizeof(WCHAR), u'\0');
    memcpy(units.data(), data, units.size() * sizeof(WCHAR));
    std::string narrow = AnsiFromWide(units.c_str(), units.size());
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

std::vector<BYTE> WidenData(const BYTE* data, DWORD size)
{
    // For a single-byte code page, "ab\0" (3 bytes) widens to 3 units, which is 6 bytes.
    WideString wide = WideFromAnsi(reinterpret_cast<const char*>(data), size);
    std::vector<BYTE> bytes(wide.size() * sizeof(WCHAR));
    memcpy(bytes.data(), wide.data(), bytes.size());
    return bytes;
}

// A value's type and data through KeyValuePartialInformation, in a buffer grown as the call asks.
NTSTATUS ReadValue(HANDLE key, const WideString& name, DWORD* type, std::vector<BYTE>* data)
{
    UNICODE_STRING text = CountedOf(name);
    // Starts at 256 bytes. On either overflow status, `length` holds the size the call needs, and
    // the query is repeated with the buffer resized to it.
    std::vector<BYTE> buffer(256);
    ULONG length = 0;
    NTSTATUS status;
    while ((status = ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer.data(),
                                     static_cast<ULONG>(buffer.size()), &length)) == STATUS_BUFFER_OVERFLOW ||
           status == STATUS_BUFFER_TOO_SMALL) {
        buffer.resize(length);
    }
    if (status == STATUS_SUCCESS) {
        const auto* partial = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer.data());
        *type = partial->Type;
        data->assign(partial->Data, partial->Data + partial->DataLength);
    }
    return status;
}

// The order of checks matters: data without a size is rejected, and a null size returns success
// with only the type. The size is written before the capacity check, so a caller learns the needed
// size together with ERROR_MORE_DATA.
LSTATUS QueryCore(const char* call, HKEY key, const WideString& name, bool narrow, LPDWORD type, LPBYTE data,
                  LPDWORD size)
{
    if (FailureInjected(call, Utf8FromWide(name.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    HANDLE handle = nullptr;
    DWORD error = ArgumentKey(key, KEY_QUERY_VALUE, &handle);
    DWORD value_type = REG_NONE;
    std::vector<BYTE> bytes;
    if (error == ERROR_SUCCESS) {
        error = ErrorOfStatus(ReadValue(handle, name, &value_type, &bytes));
        // The argument key is closed whether or not the read succeeded, once ArgumentKey has given
        // a handle.
        CloseArgumentKey(key, handle);
    }
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    // For the A form, sizes describe the narrowed data. A REG_SZ "abc" stored as 8 bytes reports
    // 4, so a 3-byte buffer gets `*size` = 4 and ERROR_MORE_DATA.
    if (narrow && IsStringType(value_type)) {
        bytes = NarrowData(bytes.data(), bytes.size());
    }
    if (type != nullptr) {
        *type = value_type;
    }
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    // The caller's capacity is saved before `*size` is overwritten with the value's actual size.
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
    // A null data pointer is accepted only with a size of 0.
    if (data == nullptr && size != 0) {
        return ERROR_NOACCESS;
    }
    // For the A form, string data is widened and the widened byte count is stored, not `size`.
    std::vector<BYTE> bytes = narrow && IsStringType(type) ? WidenData(data, size)
                                                           : std::vector<BYTE>(data, data + size);
    HANDLE handle = nullptr;
    DWORD error = ArgumentKey(key, KEY_SET_VALUE, &handle);
    if (error == ERROR_SUCCESS) {
        UNICODE_STRING text = CountedOf(name);
        error = ErrorOfStatus(ZwSetValueKey(handle, &text, 0, type, bytes.data(), static_cast<ULONG>(bytes.size())));
        CloseArgumentKey(key, handle);
    }
    return static_cast<LSTATUS>(error);
}

LSTATUS DeleteCore(const char* call, HKEY key, const WideString& name)
{
    if (FailureInjected(call, Utf8FromWide(name.c_str()))) {
        return static_cast<LSTATUS>(GetLastError());
    }
    HANDLE handle = nullptr;
    // Deleting a value needs the same right as setting one.
    DWORD error = ArgumentKey(key, KEY_SET_VALUE, &handle);
    if (error == ERROR_SUCCESS) {
        UNICODE_STRING text = CountedOf(name);
        error = ErrorOfStatus(ZwDeleteValueKey(handle, &text));
        CloseArgumentKey(key, handle);
    }
    return static_cast<LSTATUS>(error);
}

// Copies a name into a buffer of *length characters; *length becomes the name's length without its terminator.
template <typename Text, typename Char>
LSTATUS CopyName(const Text& text, Char* buffer, LPDWORD length)
{
    // Both pointers are needed, so a class buffer given without its length also fails here.
    if (buffer == nullptr || length == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    // `*length` counts characters and must leave room for the terminator. A 5-character name needs
    // 6 and then reports 5; on ERROR_MORE_DATA, `*length` keeps the caller's value.
    if (text.size() + 1 > *length) {
        return ERROR_MORE_DATA;
    }
    memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Char));
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
}

// Subkey `index` through KeyNodeInformation: its name, class and last write time.
template <typename Char>
LSTATUS EnumCore(const char* call, HKEY key, DWORD index, Char* name, LPDWORD name_length, Char* class_name,
                 LPDWORD class_length, PFILETIME last_write)
{
    // Both the W and A forms pass "RegEnumKeyEx" as the call name, and the check has no name to
    // match.
    if (FailureInjected(call)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    HANDLE handle = nullptr;
    DWORD error = ArgumentKey(key, KEY_ENUMERATE_SUB_KEYS, &handle);
    std::vector<BYTE> buffer(1024);
    NTSTATUS status = STATUS_SUCCESS;
    if (error == ERROR_SUCCESS) {
        ULONG length = 0;
        // The buffer starts at 1024 bytes and is grown only on STATUS_BUFFER_OVERFLOW, to the
        // length the call reports.
        while ((status = ZwEnumerateKey(handle, index, KeyNodeInformation, buffer.data(),
                                        static_cast<ULONG>(buffer.size()), &length)) == STATUS_BUFFER_OVERFLOW) {
            buffer.resize(length);
        }
        CloseArgumentKey(key, handle);
        error = ErrorOfStatus(status);
    }
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    const auto* node = reinterpret_cast<const KEY_NODE_INFORMATION*>(buffer.data());
    // NameLength and ClassLength are byte counts, halved to characters. The class lies at
    // ClassOffset from the start of the buffer.
    WideString subkey(node->Name, node->NameLength / sizeof(WCHAR));
    WideString subkey_class;
    if (node->ClassLength != 0) {
        subkey_class.assign(reinterpret_cast<const WCHAR*>(buffer.data() + node->ClassOffset),
                            node->ClassLength / sizeof(WCHAR));
    }
    if (last_write != nullptr) {
        // The 64-bit time is split into its low and high 32 bits.
        last_write->dwLowDateTime = static_cast<DWORD>(node->LastWriteTime.QuadPart);
        last_write->dwHighDateTime = static_cast<DWORD>(node->LastWriteTime.QuadPart >> 32);
    }
    // The W form copies UTF-16 as stored. The A form converts first, so its lengths count ANSI
    // bytes. The class is copied only after the name succeeded, so a class error returns with the
    // name already written.
    if constexpr (sizeof(Char) == sizeof(WCHAR)) {
        error = CopyName(subkey, name, name_length);
        if (error == ERROR_SUCCESS && class_name != nullptr) {
            error = CopyName(subkey_class, class_name, class_length);
        }
    } else {
        error = CopyName(AnsiFromWide(subkey.c_str(), subkey.size()), name, name_length);
        if (error == ERROR_SUCCESS && class_name != nullptr) {
            error = CopyName(AnsiFromWide(subkey_class.c_str(), subkey_class.size()), class_name, class_length);
        }
    }
    return static_cast<LSTATUS>(error);
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult)
{
    return OpenCore("RegOpenKeyExW", hKey, WideArgument(lpSubKey), ulOptions, samDesired, nullptr, phkResult);
}

extern "C" LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                                        PHKEY phkResult)
{
    return OpenCore("RegOpenKeyExA", hKey, WideArgument(lpSubKey), ulOptions, samDesired, nullptr, phkResult);
}

extern "C" LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition)
{
    (void)Reserved;
    CreateRequest create = {WideArgument(lpClass), dwOptions, lpSecurityAttributes, lpdwDisposition};
    return OpenCore("RegCreateKeyExW", hKey, WideArgument(lpSubKey), 0, samDesired, &create, phkResult);
}

extern "C" LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                                          DWORD dwOptions, REGSAM samDesired,
                                          const SECURITY_ATTRIBUTES* lpSecurityAttributes, PHKEY phkResult,
                                          LPDWORD lpdwDisposition)
{
    (void)Reserved;
    CreateRequest create = {WideArgument(lpClass), dwOptions, lpSecurityAttributes, lpdwDisposition};
    return OpenCore("RegCreateKeyExA", hKey, WideArgument(lpSubKey), 0, samDesired, &create, phkResult);
}

extern "C" LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime)
{
    (void)lpReserved;
    return EnumCore("RegEnumKeyEx", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
}

extern "C" LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                        LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                        PFILETIME lpftLastWriteTime)
{
    (void)lpReserved;
    return EnumCore("RegEnumKeyEx", hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass, lpftLastWriteTime);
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

// Predefined keys need no closing; any other handle must be a key's.
extern "C" LSTATUS WINAPI RegCloseKey(HKEY hKey)
{
    // Predefined keys return success without any close.
    if (IsPredefinedKey(hKey)) {
        return ERROR_SUCCESS;
    }
    BYTE name[sizeof(KEY_NAME_INFORMATION) + 2048];
    ULONG length = 0;
    // The query serves only to tell whether the handle is a key. An invalid handle or another
    // object type gives ERROR_INVALID_HANDLE, and any other status, including a name too long for
    // the buffer, goes on to ZwClose.
    NTSTATUS kind = ZwQueryKey(hKey, KeyNameInformation, name, sizeof name, &length);
    if (kind == STATUS_INVALID_HANDLE || kind == STATUS_OBJECT_TYPE_MISMATCH) {
        return ERROR_INVALID_HANDLE;
    }
    return ErrorOfStatus(ZwClose(hKey));
}
