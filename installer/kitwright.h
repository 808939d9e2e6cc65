// The installer's shared state and the functions its steps call one another through.
#pragma once

#include <windows.h>

// Fixed text sizes of the installer.
#define KW_PATH_CHARS MAX_PATH        // 8-bit and UTF-16 paths
#define KW_TEXT_CHARS 2048            // messages and command lines
#define KW_VERSION_CHARS 128          // version texts read from "VERSION" files

// Package table: one row per processor architecture of Windows, four MSI file names per row.
#define KW_ROW_32BIT 0
#define KW_ROW_64BIT 1
#define KW_SLOT_TOOLS 0
#define KW_SLOT_AGENT 1
#define KW_SLOT_AGENT_7_0_0 2
#define KW_SLOT_AGENT_8_2_0 3
extern const char* packageTable[2][4];

// Set by "/deferqga": the guest agent is left to the first-boot task.
extern BOOL deferAgent;

// The machine's Windows folder and the install log inside it (empty until set).
extern char windowsFolder[KW_PATH_CHARS];
extern char logPath[KW_PATH_CHARS];

// Install log and command runner.
void LogMessage(const char* format, ...);
int RunLogged(char* commandLine);

// The install sequence: its result is the exit code of the installer.
int InstallTools(LPCWSTR sourceFolder, const OSVERSIONINFOEXW* version);

// Result code and reboot-needed flag of the install sequence.
void SetResultCode(int code);
BOOL IsRebootNeeded(void);

// Takes a command's exit code: a nonzero code becomes the result code, and the step failed.
void TakeCommandResult(int exitCode);
// Takes an exit code that asks for a restart (the driver tool's 2, msiexec's 3010): it becomes the result code and
// marks the needed reboot, while the step succeeded.
void TakeRestartCode(int exitCode);
