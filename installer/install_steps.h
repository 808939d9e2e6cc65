// The steps of the install sequence, each in the file of its kind.
#pragma once

#include "kitwright.h"

#define INSTALL_FOLDER "c:\\Program Files\\Qemu-ga"

// msiexec's verbose log of the guest agent's installation, in the Windows folder.
#define AGENT_MSIEXEC_LOG "ql-qga-msiexec.log"

// Room for a source folder of KW_PATH_CHARS and any of the disc's file names: paths are never used cut short.
#define KW_DISC_PATH_CHARS (KW_PATH_CHARS + 32)

// Puts `text` (a path, or a product code) in double quotes as one argument of a command line; FALSE after its
// message when it holds a double quote, ends in a backslash or does not fit.
BOOL QuoteArgument(char* quoted, size_t size, const char* text);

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
// Copies a program over a target that may be in use (moved aside and deleted at once or at the next restart): 0
// when the target now holds the copy, else 1 with the installed program kept.
int CopyReplacingFile(const char* sourcePath, const char* targetPath);

// The steps of a replacement that keeps one working copy (file_replace.cpp), also used by the installer's own copy.
// Copies the source to a temporary name in the install folder ("QLN...", or the target path and ".new"); FALSE after
// the message naming the source and `targetName`, with nothing left behind.
BOOL CopyBesideTarget(const char* sourcePath, const char* targetPath, const char* targetName,
                      char newCopy[KW_DISC_PATH_CHARS]);
// Renames the new copy to the target's free name. FALSE after the rename's message: the file moved `aside` (null
// when there was none) is put back and the new copy deleted.
BOOL RenameIntoPlace(const char* newCopy, const char* targetPath, const char* aside);
// Deletes a new copy that is not used.
void DiscardNewCopy(const char* newCopy);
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
