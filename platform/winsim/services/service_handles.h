// SC_HANDLE objects: a handle to the manager or to one service, kept in the process's handle table.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include "ntdll/handle_table.h"

#include <string>

namespace winsim {

struct ScHandleRecord {
    KernelObject header;
    DWORD access;
    std::string fold;           // the service's lookup name; empty for the manager
    long long handle_row = 0;   // the service handle's row in the store
};

extern const HandleKind kScManagerKind;
extern const HandleKind kScServiceKind;

// The record behind a manager or service handle, referenced; nullptr with ERROR_INVALID_HANDLE set.
ScHandleRecord* ScHandleLookup(SC_HANDLE handle, const HandleKind* kind);

// A new handle; nullptr with the last error set.
SC_HANDLE ScHandleCreate(const HandleKind* kind, DWORD access, const std::string& fold, long long handle_row);

// Looks the service handle up and checks that it grants `access`; nullptr with the last error set
// (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED).
ScHandleRecord* ScServiceWithAccess(SC_HANDLE handle, DWORD access);

}  // namespace winsim
