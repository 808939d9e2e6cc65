// The steps of the install sequence, each in the file of its kind.
#pragma once

#include "kitwright.h"

#define INSTALL_FOLDER "c:\\Program Files\\Qemu-ga"

// msiexec's verbose log of the guest agent's installation, in the Windows folder.
#define AGENT_MSIEXEC_LOG "ql-qga-msiexec.log"

// Room for a source folder of KW_PATH_CHARS and any of the disc's file names: paths are never used cut short.
#define KW_DISC_PATH_CHARS (KW_PATH_CHARS + 32)

// Certificates and drivers from the disc.
void AddCertificates(LPCWSTR sourceFolder);
void InstallDrivers(LPCWSTR sourceFolder, const char* driverFolder, BOOL windows64);

// The install folder and the plain copies into it.
void CreateInstallFolder(void);
void CopyIntoInstallFolder(LPCWSTR sourceFolder, const char* fileName);

// Machine PATH and OLE default access: 0 or 1, which the sequence ignores.
int AddInstallFolderToPath(void);
int SetDefaultOleAccess(void);

// Program updates of the reboot prompt, the disc monitor and the command execution service.
void UpdatePrograms(LPCWSTR sourceFolder, const OSVERSIONINFOEXW* version, BOOL windows64);
// Copies a program over a target that may be in use (moved aside and deleted at the next restart): 0 or 1.
int CopyReplacingFile(const char* sourcePath, const char* targetPath);
// Stops a service and waits for it: 0 when it is stopped or was never installed, else 1.
int StopExistingService(const char* serviceName);

// Takes msiexec's exit code: a nonzero code becomes the result code; 3010 also marks a needed reboot.
void TakeMsiexecResult(int exitCode);

// Older products, packages and the finish of the install.
void RemoveOlderProducts(void);
void InstallToolsPackage(LPCWSTR sourceFolder, BOOL windows64);
void InstallGuestAgent(LPCWSTR sourceFolder, BOOL windows64);
void PrepareFirstBoot(LPCWSTR sourceFolder, BOOL windows64);
// Writes the installed first-boot batch: the header, then the disc batch's lines: 0, or 1 after its message.
int WriteFirstbootScript(const char* discBatchPath, const char* installedBatchPath, const char* header);
void CopyInstallerItself(LPCWSTR sourceFolder);
void CreateRebootMarker(void);
void EjectSourceMedium(LPCWSTR sourceFolder);
