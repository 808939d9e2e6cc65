// What a run has met so far: how many of its steps failed and the first failure's code, which becomes the exit code.
#pragma once

#include <windows.h>

struct runResult {
    DWORD firstError;   // 0 until a step fails
    DWORD failedSteps;
};

// Counts one step's result; 0 is no failure.
inline void runStepDone(runResult* run, DWORD error)
{
    if (error == ERROR_SUCCESS) {
        return;
    }
    if (run->firstError == ERROR_SUCCESS) {
        run->firstError = error;
    }
    ++run->failedSteps;
}
