// morrowset: gives a cloned machine a new machine SID and rewrites the old one in the selected registry paths, the
// file-sharing server GUID, every key of HKEY_LOCAL_MACHINE and HKEY_USERS, the user profile hives and the security
// of every file on the fixed drives; then, when asked, restarts or powers off the machine.
#include "common/log.h"
#include "common/privilege.h"
#include "console_output.h"
#include "fixed_drives.h"
#include "options.h"
#include "regtk/regtk.h"
#include "registry_scans.h"
#include "shutdown.h"
#include "sidchng/sid.h"
#include "sidchng/sidchng.h"
#include "sidchng/sidctx.h"

#include <sddl.h>

namespace {

// The largest SID: 15 sub-authorities.
constexpr DWORD kSidBufferSize = 68;
// KEY_READ.
constexpr ACCESS_MASK kSamAccess = 0x20019;

// What the run holds until its end.
struct RunState {
    HANDLE samKey;
    LPSTR sidOldText;
    LPSTR sidNewText;
};

bool EnableStartPrivileges(bool reboot)
{
    return qlsrvEnableScanPrivileges() == ERROR_SUCCESS &&
           (!reboot || qlsrvEnablePrivilege(SE_SHUTDOWN_NAME) == ERROR_SUCCESS);
}

// The scopes in their order, then the shutdown; the run's exit code.
DWORD RunScopes(const morrowsetOptions& options, RunState* state)
{
    DWORD error = ERROR_SUCCESS;
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), TEXT("SAM\\SAM"), kSamAccess, REGTK_TAKE_OWNERSHIP,
                    &state->samKey, &error)) {
        return error;
    }
    BYTE sidOld[kSidBufferSize];
    BYTE sidNew[kSidBufferSize];
    DWORD oldSize = kSidBufferSize;
    DWORD newSize = kSidBufferSize;
    error = sidGetMachineSID(state->samKey, sidOld, &oldSize);
    if (error == ERROR_SUCCESS) {
        error = sidCreateRandom(sidNew, &newSize);
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (!ConvertSidToStringSidA(sidOld, &state->sidOldText) || !ConvertSidToStringSidA(sidNew, &state->sidNewText)) {
        error = GetLastError();
        printFailure("ConvertSidToStringSid() failed with code %d\n", static_cast<int>(error));
        return error;
    }
    printProgress("%s -> %s\n", state->sidOldText, state->sidNewText);
    printProgress("scanning selected registry paths ...\n");
    error = sidReplaceInSelectedPaths(HKEY_LOCAL_MACHINE, options.flags, sidOld, oldSize, sidNew, newSize);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    printProgress("changing lanman server GUID ...\n");
    error = lanmanServerReplaceGuid(HKEY_LOCAL_MACHINE);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (!options.fast) {
        scanRootSubkeys(HKEY_LOCAL_MACHINE, TEXT("HKEY_LOCAL_MACHINE"), sidOld, oldSize, sidNew, newSize, options.flags);
        scanRootSubkeys(HKEY_USERS, TEXT("HKEY_USERS"), sidOld, oldSize, sidNew, newSize, options.flags);
        error = scanProfileHives(sidOld, oldSize, sidNew, newSize, options.flags);
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    DWORD result = scanFixedDrives(options.flags, sidOld, oldSize, sidNew, newSize);
    if (result == ERROR_SUCCESS) {
        printProgress("completed successfully\n");
    }
    if ((!options.reboot && !options.powerOff) || (options.flags & SIDCHNG_SIMULATE) != 0) {
        return result;
    }
    return shutdownMachine(options.reboot, result);
}

}  // namespace

int wmain(int argc, WCHAR** argv)
{
    morrowsetOptions options;
    int exitCode = 0;
    if (!parseOptions(argc, argv, &options, &exitCode)) {
        return exitCode;
    }
    qlsrvSetLogCallback(logToStderr);
    if (!EnableStartPrivileges(options.reboot)) {
        return -1;
    }
    RunState state = {nullptr, nullptr, nullptr};
    DWORD result = RunScopes(options, &state);
    if (state.samKey != nullptr) {
        ZwClose(state.samKey);
    }
    LocalFree(state.sidOldText);
    LocalFree(state.sidNewText);
    return static_cast<int>(result);
}
