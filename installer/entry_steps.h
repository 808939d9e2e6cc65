// The steps of the installer's entry, each in its own file.
#pragma once

#include "kitwright.h"
#include "windows_version.h"

// Creates the single-instance mutex "Global\Discwarden". TRUE when this installer may go on; otherwise
// `exitCode` holds the code to end with (1: the set-up failed, 0: another installer is running).
BOOL TakeSingleInstanceMutex(int* exitCode);

// Writes slot 1 of both rows of the package table: the guest-agent build for this Windows version.
void ChooseAgentPackage(const OSVERSIONINFOEXW* version);

// Looks for the tools disc on the CD-ROM drives A: to Z:; TRUE with "X:" in `sourceFolder` when found.
BOOL FindToolsDisc(WCHAR sourceFolder[KW_PATH_CHARS]);

// The folder of the installer's own executable; 0, or the exit code 15 or 16 after its message.
int FindOwnFolder(WCHAR sourceFolder[KW_PATH_CHARS]);

// The installed version's file.
#define INSTALLED_VERSION_PATH "c:\\Program Files\\Qemu-ga\\VERSION"

// Reads the first line of a "VERSION" file with its trailing white space removed. FALSE when the file cannot
// be opened.
BOOL ReadVersionFile(const char* path, char version[KW_VERSION_CHARS]);

// ASCII case-insensitive comparison of two UTF-16 texts.
BOOL EqualIgnoringCase(LPCWSTR left, LPCWSTR right);
