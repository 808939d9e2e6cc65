// Steps of the install sequence that are not built yet. Each keeps its place in InstallTools and does nothing:
// no outside effect, no message, no change of the result code.
#include "install_steps.h"

// Machine PATH entry for the install folder.
int AddInstallFolderToPath(void)
{
    return 0;
}

// Default COM access permissions of the machine.
int SetDefaultOleAccess(void)
{
    return 0;
}

// Pealwick replaced, Discwarden and (64-bit Windows 6.3, 10 and above) tidewell stopped, replaced and
// registered again with install-run.
void UpdatePrograms(LPCWSTR, const OSVERSIONINFOEXW*, BOOL)
{
}

// The older storage driver's value, the older driver service, and the older products of the Uninstall key.
void RemoveOlderProducts(void)
{
}

// The tools MSI package.
void InstallToolsPackage(LPCWSTR, BOOL)
{
}

// Volume Shadow Copy start and the guest agent's MSI package.
void InstallGuestAgent(LPCWSTR, BOOL)
{
}

// With "/deferqga": agent package and laterpurge copied, first-boot batch written, its task created.
void PrepareFirstBoot(LPCWSTR, BOOL)
{
}

// The installer's own copy as kitwright.exe, with the self-delete batch for an old copy moved aside.
void CopyInstallerItself(LPCWSTR)
{
}

// The reboot marker, deleted at the next restart of Windows.
void CreateRebootMarker(void)
{
}

// The eject of the source drive's medium.
void EjectSourceMedium(LPCWSTR)
{
}
