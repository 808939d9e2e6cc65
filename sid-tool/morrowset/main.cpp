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
#include "run_record.h"
#include "run_result.h"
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

// The scopes in their order, each also after a failure of an earlier one.
void RunEveryScope(const morrowsetOptions& options, PSID sidOld, DWORD oldSize, PSID sidNew, DWORD newSize,
                   runResult* run)
{
    printProgress("scanning selected registry paths ...\n");
    runStepDone(run, sidReplaceInSelectedPaths(HKEY_LOCAL_MACHINE, options.flags, sidOld, oldSize, sidNew, newSize));
    printProgress("changing lanman server GUID ...\n");
    runStepDone(run, lanmanServerReplaceGuid(HKEY_LOCAL_MACHINE));
    if (!options.fast) {
        scanRootSubkeys(HKEY_LOCAL_MACHINE, TEXT("HKEY_LOCAL_MACHINE"), sidOld, oldSize, sidNew, newSize, options.flags,
                        run);
        scanRootSubkeys(HKEY_USERS, TEXT("HKEY_USERS"), sidOld, oldSize, sidNew, newSize, options.flags, run);
        scanProfileHives(sidOld, oldSize, sidNew, newSize, options.flags, run);
    }
    scanFixedDrives(options.flags, sidOld, oldSize, sidNew, newSize, run);
}

// The pair of SIDs (the one recorded by an unfinished run, else the SAM's and a new one), recorded before anything
// changes; every scope; the record removed after a run without failures; then the shutdown. The run's exit code:
// the first failure's code, or 0.
DWORD RunScopes(const morrowsetOptions& options, RunState* state)
{
    DWORD error = ERROR_SUCCESS;
    const DWORD openFlags = sidToolkitFlags(options.flags);
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), TEXT("SAM\\SAM"), kSamAccess, openFlags, &state->samKey,
                    &error)) {
        return error;
    }
    BYTE sidOld[kSidBufferSize];
    BYTE sidNew[kSidBufferSize];
    DWORD oldSize = kSidBufferSize;
    DWORD newSize = kSidBufferSize;
    bool resumed = false;
    error = sidGetMachineSID(state->samKey, sidOld, &oldSize, openFlags);
    if (error == ERROR_SUCCESS) {
        error = runRecordResume(sidOld, &oldSize, sidNew, &newSize, &resumed);
    }
    if (error == ERROR_SUCCESS && !resumed) {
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
    const bool simulate = (options.flags & SIDCHNG_SIMULATE) != 0;
    if (resumed) {
        printProgress("resuming the unfinished run recorded in HKEY_LOCAL_MACHINE\\%ws\n", kRunRecordKey);
    }
    printProgress("%s -> %s\n", state->sidOldText, state->sidNewText);
    if (!resumed && !simulate && (error = runRecordWrite(sidOld, oldSize, sidNew, newSize)) != ERROR_SUCCESS) {
        return error;
    }
    runResult run = {ERROR_SUCCESS, 0};
    RunEveryScope(options, sidOld, oldSize, sidNew, newSize, &run);
    if (run.failedSteps == 0 && !simulate) {
        runStepDone(&run, runRecordRemove());
    }
    if (run.failedSteps == 0) {
        printProgress("completed successfully\n");
    } else {
        printFailure("%u step%s failed, the first with code %d; see the ERROR and failure lines above\n",
                     run.failedSteps, run.failedSteps == 1 ? "" : "s", static_cast<int>(run.firstError));
    }
    if ((!options.reboot && !options.powerOff) || simulate) {
        return run.firstError;
    }
    return shutdownMachine(options.reboot, run.firstError);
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
