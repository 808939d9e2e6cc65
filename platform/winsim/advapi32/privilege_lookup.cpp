// LookupPrivilegeValueW and LookupPrivilegeValueA, on this machine only.
#include <windows.h>

#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "core/text_conversion.h"
#include "ntdll/privileges.h"

using namespace winsim;

namespace {

// No name, or this machine's name (with or without a leading "\\").
bool IsThisMachine(const std::string& system)
{
    // A name given as "\\PC1" loses its two leading backslashes before the comparison, so "\\PC1"
    // and "PC1" both compare as "PC1", ignoring case; an empty name, which is also what a null
    // system name becomes, always counts as this machine.
    std::string name = system.rfind("\\\\", 0) == 0 ? system.substr(2) : system;
    return name.empty() || SameNameIgnoringCase(name, MachineSetting("computer_name", ""));
}

BOOL LookupPrivilege(const char* call, const std::string& system, const std::string& name, PLUID luid)
{
    if (FailureInjected(call, name)) {
        return FALSE;
    }
    if (luid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // This runs after the null check on the LUID, so a null `luid` gives ERROR_INVALID_PARAMETER
    // even when another machine is named.
    if (!IsThisMachine(system)) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);  // other machines are not simulated
        return FALSE;
    }
    DWORD privilege = 0;
    // The privilege's number becomes the LUID's low part, with the high part zero.
    if (!PrivilegeByName(name, &privilege)) {
        SetLastError(ERROR_NO_SUCH_PRIVILEGE);
        return FALSE;
    }
    *luid = LUID{privilege, 0};
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid)
{
    // Null pointers become empty strings: a null system name means this machine, and a null
    // privilege name is looked up as an empty name.
    return LookupPrivilege("LookupPrivilegeValueW", lpSystemName != nullptr ? Utf8FromWide(lpSystemName) : "",
                                lpName != nullptr ? Utf8FromWide(lpName) : "", lpLuid);
}

extern "C" BOOL WINAPI LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid)
{
    return LookupPrivilege("LookupPrivilegeValueA", lpSystemName != nullptr ? lpSystemName : "",
                                lpName != nullptr ? lpName : "", lpLuid);
}
