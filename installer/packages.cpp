// The package table and the choice of the guest-agent build for the running Windows.
#include "entry_steps.h"

const char* packageTable[2][4] = {
    {"tsq_guesttools_x32.msi", "qemu-ga-i386.msi", "qemu-ga-i386-7.0.0.msi", "qemu-ga-i386-8.2.0.msi"},
    {"tsq_guesttools_x64.msi", "qemu-ga-x86_64.msi", "qemu-ga-x86_64-7.0.0.msi", "qemu-ga-x86_64-8.2.0.msi"},
};

BOOL deferAgent = FALSE;

void ChooseAgentPackage(const OSVERSIONINFOEXW* version)
{
    DWORD major = version->dwMajorVersion;
    DWORD minor = version->dwMinorVersion;
    int slot = KW_SLOT_AGENT;
    if (major < 6 || (major == 6 && minor <= 1)) {
        slot = KW_SLOT_AGENT_7_0_0;
    } else if (major == 6 && (minor == 2 || (minor == 3 && version->wProductType == VER_NT_WORKSTATION))) {
        slot = KW_SLOT_AGENT_8_2_0;
    }
    for (int row = KW_ROW_32BIT; row <= KW_ROW_64BIT; ++row) {
        packageTable[row][KW_SLOT_AGENT] = packageTable[row][slot];
    }
}
