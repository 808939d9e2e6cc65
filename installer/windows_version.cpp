// The running Windows: its version through ntdll, and whether this 32-bit program runs on 64-bit Windows.
#include "windows_version.h"

typedef LONG(WINAPI* RtlGetVersionRoutine)(OSVERSIONINFOEXW* version);
typedef BOOL(WINAPI* IsWow64ProcessRoutine)(HANDLE process, PBOOL wow64);

// Looks a routine up by name in a loaded system library; null when either is missing.
static FARPROC FindRoutine(LPCWSTR module, const char* name)
{
    HMODULE library = GetModuleHandleW(module);
    return library == nullptr ? nullptr : GetProcAddress(library, name);
}

void QueryWindowsVersion(OSVERSIONINFOEXW* version)
{
    auto rtlGetVersion = reinterpret_cast<RtlGetVersionRoutine>(
        reinterpret_cast<void*>(FindRoutine(TEXT("ntdll.dll"), "RtlGetVersion")));
    if (rtlGetVersion != nullptr) {
        rtlGetVersion(version);
    }
}

BOOL IsWindows64Bit(void)
{
    auto isWow64Process = reinterpret_cast<IsWow64ProcessRoutine>(
        reinterpret_cast<void*>(FindRoutine(TEXT("kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    if (isWow64Process == nullptr || !isWow64Process(GetCurrentProcess(), &wow64)) {
        return FALSE;
    }
    return wow64;
}

struct WindowsVersionRow {
    DWORD major;
    DWORD minor;
    DWORD minimumBuild;  // 0: any build
    const char* workstationFolder;
    const char* serverFolder;
};

static const WindowsVersionRow windowsVersionTable[] = {
    {5, 1, 0, "xp", "xp"},
    {5, 2, 0, "xp", "2k3"},
    {6, 0, 0, "2k8", "2k8"},
    {6, 1, 0, "w7", "2k8R2"},
    {6, 2, 0, "w8", "2k12"},
    {6, 3, 0, "w8.1", "2k12R2"},
    {10, 0, 0, "w10", "2k16"},
    {10, 0, 17763, "w10", "2k19"},
    {10, 0, 20348, "w10", "2k22"},
    {10, 0, 22000, "w11", "2k22"},
    {10, 0, 26100, "w11", "2k25"},
};

const char* SelectDriverFolder(const OSVERSIONINFOEXW* version)
{
    for (size_t row = sizeof windowsVersionTable / sizeof windowsVersionTable[0]; row-- > 0;) {
        const WindowsVersionRow& entry = windowsVersionTable[row];
        if (entry.major == version->dwMajorVersion && entry.minor == version->dwMinorVersion &&
            (entry.minimumBuild == 0 || entry.minimumBuild <= version->dwBuildNumber)) {
            return version->wProductType == VER_NT_WORKSTATION ? entry.workstationFolder : entry.serverFolder;
        }
    }
    return nullptr;
}
