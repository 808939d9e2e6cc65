// The steps of the install sequence, each in the file of its kind.
#pragma once

#include "kitwright.h"

#define INSTALL_FOLDER "c:\\Program Files\\Qemu-ga"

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

// Older products, packages and the finish of the install.
void RemoveOlderProducts(void);
void InstallToolsPackage(LPCWSTR sourceFolder, BOOL windows64);
void InstallGuestAgent(LPCWSTR sourceFolder, BOOL windows64);
void PrepareFirstBoot(LPCWSTR sourceFolder, BOOL windows64);
void CopyInstallerItself(LPCWSTR sourceFolder);
void CreateRebootMarker(void);
void EjectSourceMedium(LPCWSTR sourceFolder);
