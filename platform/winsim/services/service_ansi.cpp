// The ANSI forms of the service manager's open calls: names converted from the machine's 8-bit code page.
#include <windows.h>
#include <winsvc.h>

#include "kernel32/code_pages.h"

using namespace winsim;

extern "C" SC_HANDLE WINAPI OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    WideString machine = lpMachineName != nullptr ? WideFromAnsi(lpMachineName) : WideString();
    WideString database = lpDatabaseName != nullptr ? WideFromAnsi(lpDatabaseName) : WideString();
    return OpenSCManagerW(lpMachineName != nullptr ? machine.c_str() : nullptr,
                          lpDatabaseName != nullptr ? database.c_str() : nullptr, dwDesiredAccess);
}

extern "C" SC_HANDLE WINAPI OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess)
{
    WideString name = lpServiceName != nullptr ? WideFromAnsi(lpServiceName) : WideString();
    return OpenServiceW(hSCManager, lpServiceName != nullptr ? name.c_str() : nullptr, dwDesiredAccess);
}
