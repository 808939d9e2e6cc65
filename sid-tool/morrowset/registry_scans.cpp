/*
 * Walks registry keys and hands each one to sidReplaceInNamedKey with the old and new SID and the
 * run's flags. scanRootSubkeys enumerates the subkeys of a root, opens each through regOpenKey
 * with kFullScanAccess and counts each failure as a step in the runResult. scanProfileHives
 * enumerates the ProfileList subkeys. For each one, ScanProfile finds the hive file through
 * ProfileHivePath, loads it below HKEY_LOCAL_MACHINE as "User." plus the subkey name, scans it
 * with scanLoadedHive and unloads it again. Failures are printed where they happen, and a failed
 * scan of one subkey or profile does not stop the walk of the others.
 */
#include "registry_scans.h"

#include "common/wide_text.h"
#include "console_output.h"
#include "regtk/regtk.h"
#include "sidchng/sidchng.h"
#include "sidchng/sidctx.h"

#include <string.h>

namespace {

// The path is relative to HKEY_LOCAL_MACHINE; the names of its subkeys are reused in the load
// names of the hives.
const WCHAR kProfileList[] = TEXT("Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList");
const WCHAR kProfileImagePath[] = TEXT("ProfileImagePath");
const WCHAR kHiveFileName[] = TEXT("\\ntuser.dat");
const WCHAR kLoadNamePrefix[] = TEXT("User.");

// Room of every name buffer, in characters; one more character stays 0 behind it.
constexpr DWORD kNameChars = 260;
// KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS, READ_CONTROL, WRITE_DAC, WRITE_OWNER,
// ACCESS_SYSTEM_SECURITY.
constexpr ACCESS_MASK kFullScanAccess = 0x010E000E;

// Appends text behind the name in a buffer of kNameChars + 1, as far as it fits.
void AppendBounded(WCHAR* name, const WCHAR* text)
{
    DWORD at = qlsrvWideChars(name);
    // at starts at the current terminator, so a second call appends behind the first. The loop
    // stops at kNameChars, leaving the last slot for the 0 written at name[at]. Example: "User."
    // (5 characters) plus a 300-character subkey keeps only 255 characters of the subkey.
    for (DWORD from = 0; at < kNameChars && text[from] != 0; ++from) {
        name[at++] = text[from];
    }
    name[at] = 0;
}

// Reads "ProfileImagePath" of one profile and expands it into hivePath (a folder gets ntuser.dat behind it).
// 0, or the error for which the profile is passed over; its line has been printed.
DWORD ProfileHivePath(HKEY list, const WCHAR* subkey, WCHAR* hivePath)
{
    HKEY profile = nullptr;
    LSTATUS error = RegOpenKeyExW(list, subkey, 0, KEY_QUERY_VALUE, &profile);
    if (error != ERROR_SUCCESS) {
        printFailure("RegOpenKeyExW(%ws\\%ws) failed with code %d\n", kProfileList, subkey, static_cast<int>(error));
        return static_cast<DWORD>(error);
    }
    // The buffer is zeroed and has one slot more than the query may fill, so a REG_SZ stored
    // without its terminating 0 still ends in one.
    WCHAR rawPath[kNameChars + 1] = {};
    DWORD type = 0;
    // RegQueryValueExW counts in bytes. A longer value fails with ERROR_MORE_DATA, and the profile
    // is passed over with that code.
    DWORD size = kNameChars * sizeof(WCHAR);
    error = RegQueryValueExW(profile, kProfileImagePath, nullptr, &type, reinterpret_cast<BYTE*>(rawPath), &size);
    // The profile key is closed before the checks, so none of the returns below leaves a handle
    // open.
    RegCloseKey(profile);
    if (error != ERROR_SUCCESS) {
        printFailure("RegQueryValueEx(%ws\\%ws) failed with code %d\n", kProfileList, subkey, static_cast<int>(error));
        return static_cast<DWORD>(error);
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        printFailure("Unexpected type of image path (%u) for %ws\n", type, subkey);
        return ERROR_INVALID_DATA;
    }
    hivePath[0] = 0;
    // The return value counts characters including the terminating 0, and it exceeds kNameChars
    // when the result did not fit. For example, a 300-character expansion returns 301, and
    // hivePath is then emptied rather than left with a cut-off path.
    DWORD expanded = ExpandEnvironmentStringsW(rawPath, hivePath, kNameChars);
    if (expanded == 0 || expanded > kNameChars) {
        hivePath[0] = 0;
    }
    DWORD attributes = GetFileAttributesW(hivePath);
    // A folder such as C:\Users\name becomes C:\Users\name\ntuser.dat. A path that names a file,
    // or that does not exist, is used as it is.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        AppendBounded(hivePath, kHiveFileName);
    }
    return ERROR_SUCCESS;
}

DWORD UnloadHive(const WCHAR* loadName)
{
    LSTATUS error = RegUnLoadKeyW(HKEY_LOCAL_MACHINE, loadName);
    if (error != ERROR_SUCCESS) {
        printFailure("RegUnloadKey(%ws) failed with code %d\n", loadName, static_cast<int>(error));
    }
    return static_cast<DWORD>(error);
}

// One subkey of the profile list: its hive loaded, scanned and unloaded, unless it is in use. 0, or the first
// failure (its line has been printed).
DWORD ScanProfile(HKEY list, const WCHAR* subkey, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags)
{
    WCHAR hivePath[kNameChars + 1] = {};
    DWORD result = ProfileHivePath(list, subkey, hivePath);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    // The load name "User." + subkey gives each profile its own key below HKEY_LOCAL_MACHINE. It
    // is the same on every run, so a load left over from an earlier run is found again under it.
    WCHAR loadName[kNameChars + 1] = {};
    AppendBounded(loadName, kLoadNamePrefix);
    AppendBounded(loadName, subkey);
    LSTATUS error = RegLoadKeyW(HKEY_LOCAL_MACHINE, loadName, hivePath);
    // A hive that is in use, such as the profile of a logged-on user, cannot be loaded a second
    // time. It is passed over as a success and counts as no failure.
    if (error == ERROR_SHARING_VIOLATION) {
        return ERROR_SUCCESS;
    }
    // A key of the load name is there already: the hive as a run that stopped before unloading it left it. It is
    // scanned and unloaded now.
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) {
        printFailure("RegLoadKey(%ws, %ws) failed with code %d\n", loadName, hivePath, static_cast<int>(error));
        return static_cast<DWORD>(error);
    }
    HKEY hive = nullptr;
    // This handle is only used to check that the loaded key opens; scanLoadedHive opens its own.
    // It is closed before the unload, because RegUnLoadKeyW fails while keys of the hive are open.
    error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, loadName, 0, KEY_ENUMERATE_SUB_KEYS, &hive);
    if (error != ERROR_SUCCESS) {
        printFailure("RegOpenKeyExW(%ws) failed with code %d\n", loadName, static_cast<int>(error));
        result = static_cast<DWORD>(error);
    } else {
        printProgress("loaded profile hive %ws <- %ws\n", loadName, hivePath);
        result = scanLoadedHive(loadName, sidOld, sizeOld, sidNew, sizeNew, flags);
        RegCloseKey(hive);
    }
    // UnloadHive is called whatever result holds, so a failed open or a failed scan still unloads
    // the hive. Both codes are passed to sidFirstFailure.
    return sidFirstFailure(result, UnloadHive(loadName));
}

}  // namespace

void scanRootSubkeys(HKEY root, LPCWSTR rootName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags,
                     runResult* run)
{
    WCHAR name[kNameChars + 1] = {};
    for (DWORD index = 0;; ++index) {
        // The count is reset on each pass. RegEnumKeyExW takes the room in characters and leaves
        // the name's length behind, so without the reset a short name would shrink the room for
        // the next one.
        DWORD chars = kNameChars;
        LSTATUS error = RegEnumKeyExW(root, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) {
            return;
        }
        // An enumeration failure counts as a failed step for that index only, and the loop carries
        // on with index + 1. The profile walk below stops at this point instead.
        if (error != ERROR_SUCCESS) {
            printFailure("RegEnumKeyEx(%ws, %u) failed with code %d\n", rootName, index, static_cast<int>(error));
            runStepDone(run, static_cast<DWORD>(error));
            continue;
        }
        HANDLE key = nullptr;
        DWORD opened = ERROR_SUCCESS;
        // The open flags come from sidToolkitFlags(flags). regOpenKey hands back a native handle,
        // which is why it is closed with ZwClose.
        if (regOpenKey(static_cast<HANDLE>(root), name, kFullScanAccess, sidToolkitFlags(flags), &key, &opened)) {
            printProgress("updating SIDs in %ws\\%ws ...\n", rootName, name);
            runStepDone(run, sidReplaceInNamedKey(key, name, flags, nullptr, sidOld, sizeOld, sidNew, sizeNew));
            ZwClose(key);
        } else if (!sidPassedOver(flags, opened)) {
            runStepDone(run, opened);
        }
    }
}

void scanProfileHives(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags, runResult* run)
{
    HKEY list = nullptr;
    // The list is opened for enumeration only. ProfileHivePath opens each profile subkey again,
    // below this handle, to read its value.
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_ENUMERATE_SUB_KEYS, &list);
    if (error != ERROR_SUCCESS) {
        printFailure("RegOpenKeyExW(%ws) failed with code %d\n", kProfileList, static_cast<int>(error));
        runStepDone(run, static_cast<DWORD>(error));
        return;
    }
    WCHAR subkey[kNameChars + 1] = {};
    for (DWORD index = 0;; ++index) {
        // The count is reset for each index for the same reason as in scanRootSubkeys.
        DWORD chars = kNameChars;
        error = RegEnumKeyExW(list, index, subkey, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS) {
            break;
        }
        if (error != ERROR_SUCCESS) {
            printFailure("RegEnumKeyEx(%ws, %u) failed with code %d\n", kProfileList, index, static_cast<int>(error));
            runStepDone(run, static_cast<DWORD>(error));
            // Here an enumeration failure ends the walk after counting one step. The profiles
            // already scanned keep their results.
            break;
        }
        // Each profile is one step. Its failure is counted with its code, whether it came from the
        // path, the load, the open, the scan or the unload.
        runStepDone(run, ScanProfile(list, subkey, sidOld, sizeOld, sidNew, sizeNew, flags));
    }
    RegCloseKey(list);
}

DWORD scanLoadedHive(LPCWSTR loadName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags)
{
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
    // An open failure that is passed over gives 0 without a line, so the caller counts no step.
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), loadName, kFullScanAccess, sidToolkitFlags(flags), &key,
                    &error)) {
        if (sidPassedOver(flags, error)) {
            return ERROR_SUCCESS;
        }
        printFailure("regOpenKey(%ws) failed with code %d\n", loadName, static_cast<int>(error));
        return error;
    }
    printProgress("updating SIDs in %ws ...\n", loadName);
    // The replacement's code is returned as it is; the key is closed first, on success or failure.
    error = sidReplaceInNamedKey(key, loadName, flags, nullptr, sidOld, sizeOld, sidNew, sizeNew);
    ZwClose(key);
    return error;
}
