/*
 * Turns the key argument of a Win32 registry call into what the native Zw calls take.
 * HKEY_LOCAL_MACHINE and HKEY_USERS become absolute \Registry names, and any other handle stays as
 * a root for a relative name. For a Wow64 process that did not pass KEY_WOW64_64KEY, names under
 * SOFTWARE get WOW6432Node inserted, and that always yields an absolute name. ArgumentKey opens a
 * predefined key for calls on the key itself, and CloseArgumentKey must then get the same key so
 * that only a handle ArgumentKey opened is closed.
 */
#include "registry_handles.h"

#include "core/case_folding.h"

#include <ntstatus.h>

namespace winsim {
namespace {

// Within compares case-insensitively, so this upper-case form also matches names such as
// \Registry\Machine\Software.
constexpr const WCHAR* kSoftware = u"\\REGISTRY\\MACHINE\\SOFTWARE";
constexpr const WCHAR* kWow64Node = u"\\REGISTRY\\MACHINE\\SOFTWARE\\WOW6432NODE";

const WCHAR* RootName(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE) {
        return u"\\Registry\\Machine";
    }
    if (key == HKEY_USERS) {
        return u"\\Registry\\User";
    }
    return nullptr;
}

// Whether `name` is `prefix` or lies below it.
bool Within(const WideString& name, const WCHAR* prefix)
{
    WideString start(prefix);
    // The prefix must end at a name boundary: \Registry\Machine\SOFTWAREX fails because the
    // character after the prefix is 'X' and not '\'.
    return name.size() >= start.size() &&
           CompareNamesIgnoringCase(name.data(), start.size(), start.data(), start.size()) == 0 &&
           (name.size() == start.size() || name[start.size()] == u'\\');
}

// The full native name of an open key.
DWORD FullName(HANDLE key, WideString* name)
{
    // The key's name must fit in 2048 bytes; any ZwQueryKey failure is returned as its Win32
    // error.
    BYTE buffer[2048];
    ULONG length = 0;
    NTSTATUS status = ZwQueryKey(key, KeyNameInformation, buffer, sizeof buffer, &length);
    if (status != STATUS_SUCCESS) {
        return ErrorOfStatus(status);
    }
    const auto* information = reinterpret_cast<const KEY_NAME_INFORMATION*>(buffer);
    // NameLength counts bytes, so it is halved to get the count of WCHARs.
    name->assign(information->Name, information->NameLength / sizeof(WCHAR));
    return ERROR_SUCCESS;
}

}  // namespace

bool IsPredefinedKey(HKEY key)
{
    LONG_PTR value = reinterpret_cast<LONG_PTR>(key);
    // The casts to LONG make 0x80000000..0x8000000F negative, so the sign-extended handle values
    // compare as the range -0x80000000..-0x7FFFFFF1.
    return value >= static_cast<LONG>(0x80000000u) && value <= static_cast<LONG>(0x8000000Fu);
}

LSTATUS ErrorOfStatus(NTSTATUS status)
{
    return static_cast<LSTATUS>(RtlNtStatusToDosError(status));
}

DWORD NativeKeyName(HKEY key, const WideString& sub_key, REGSAM access, WideString* name, HANDLE* root)
{
    const WCHAR* root_name = IsPredefinedKey(key) ? RootName(key) : nullptr;
    if (IsPredefinedKey(key) && root_name == nullptr) {
        return ERROR_FILE_NOT_FOUND;  // roots the machine does not keep
    }
    BOOL wow64 = FALSE;
    // The view applies only when the caller did not ask for the 64-bit view and IsWow64Process
    // both succeeds and reports Wow64.
    bool view = (access & KEY_WOW64_64KEY) == 0 && IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
    WideString base = root_name != nullptr ? WideString(root_name) : WideString();
    // An open handle's full name is fetched only when redirection is possible, because a relative
    // name cannot be checked against SOFTWARE.
    if (view && root_name == nullptr) {
        DWORD error = FullName(key, &base);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    // For example, HKEY_LOCAL_MACHINE with "SOFTWARE\Foo" gives \Registry\Machine\SOFTWARE\Foo.
    WideString full = sub_key.empty() ? base : base + u"\\" + sub_key;
    bool absolute = root_name != nullptr;
    // That example becomes \Registry\Machine\SOFTWARE\WOW6432Node\Foo; substr keeps the caller's
    // casing of the prefix, and a name already under WOW6432Node is not redirected again.
    if (view && Within(full, kSoftware) && !Within(full, kWow64Node)) {
        size_t rest = WideString(kSoftware).size();
        full = full.substr(0, rest) + u"\\WOW6432Node" + full.substr(rest);
        absolute = true;
    }
    // A redirected name from an open handle is absolute, so the root is cleared even though a
    // handle was given.
    if (absolute) {
        *name = full;
        *root = nullptr;
    } else {
        *name = sub_key;
        *root = key;
    }
    return ERROR_SUCCESS;
}

DWORD ArgumentKey(HKEY key, ACCESS_MASK access, HANDLE* handle)
{
    if (!IsPredefinedKey(key)) {
        *handle = key;
        return ERROR_SUCCESS;
    }
    WideString name;
    HANDLE root = nullptr;
    // An empty sub-key and KEY_WOW64_64KEY give the root name itself with no redirection, so the
    // name is always absolute here.
    DWORD error = NativeKeyName(key, WideString(), KEY_WOW64_64KEY, &name, &root);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // UNICODE_STRING lengths are in bytes; `name` must outlive the ZwOpenKey call because `text`
    // points into it.
    UNICODE_STRING text = {static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                           static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    return ErrorOfStatus(ZwOpenKey(handle, access, &attributes));
}

void CloseArgumentKey(HKEY key, HANDLE handle)
{
    // A caller's own handle is never closed; only a handle opened for a predefined key is closed.
    if (IsPredefinedKey(key) && handle != nullptr) {
        ZwClose(handle);
    }
}

}  // namespace winsim
