// Compiled, never run, in every build: the calls and constants a walk over a whole machine uses (reparse points in a
// folder listing, environment strings, the shutdown request) compile against the real headers too.
#include <windows.h>

static_assert(FILE_ATTRIBUTE_REPARSE_POINT == 0x400);
static_assert(IO_REPARSE_TAG_MOUNT_POINT == 0xA0000003L && IO_REPARSE_TAG_SYMLINK == 0xA000000CL);

// Whether the first entry of a listing is a junction.
BOOL MachineWalkCheckJunction(LPCWSTR pattern)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern, &data);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT;
}

// Expands a path and asks for a restart of the local machine.
BOOL MachineWalkCheckShutdown(LPCWSTR path, LPWSTR expanded, DWORD size, LPWSTR message)
{
    return ExpandEnvironmentStringsW(path, expanded, size) != 0 &&
           InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE);
}
