/*
 * Runs the SID replacement over the root of each fixed drive, then flushes that volume's buffers.
 * A failed scan is reported and counted in the run result, and the loop goes on with the next
 * letter; a failed flush is only reported.
 */
#include "fixed_drives.h"

#include "console_output.h"
#include "sidchng/sidchng.h"

namespace {

// Writes the volume's buffers to its disk; failures are reported only.
void FlushVolume(WCHAR letter)
{
    WCHAR volume[] = TEXT("\\\\?\\X:");
    // Index 4 is the X in \\?\X:, so drive c gives \\?\c:, which names the volume itself.
    volume[4] = letter;
    HANDLE handle = CreateFileW(volume, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        printFailure("CreateFileW(%ws) failed with code %d\n", volume, static_cast<int>(GetLastError()));
        return;
    }
    if (!FlushFileBuffers(handle)) {
        printFailure("FlushFileBuffers(%ws) failed with code %d\n", volume, static_cast<int>(GetLastError()));
    }
    CloseHandle(handle);
}

}  // namespace

void scanFixedDrives(DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, runResult* run)
{
    for (WCHAR letter = 'a'; letter <= 'z'; ++letter) {
        WCHAR root[] = TEXT("X:");
        root[0] = letter;
        if (GetDriveTypeW(root) != DRIVE_FIXED) {
            continue;
        }
        printProgress("scanning %ws ...\n", root);
        DWORD error = sidReplaceInPath(root, flags, sidOld, sizeOld, sidNew, sizeNew);
        if (error != ERROR_SUCCESS) {
            printFailure("sidReplaceInPath(%ws) failed with code %d\n", root, static_cast<int>(error));
            runStepDone(run, error);
        }
        // Runs whether the scan succeeded or not.
        FlushVolume(letter);
    }
}
