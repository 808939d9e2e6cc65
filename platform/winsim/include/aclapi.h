// Building access control lists from explicit entries.
#pragma once

#include <accctrl.h>

#ifdef __cplusplus
extern "C" {
#endif

// Only trustees given by SID (TRUSTEE_IS_SID) are supported; names fail with ERROR_NONE_MAPPED.
DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl);
DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries, PACL OldAcl,
                              PACL* NewAcl);

#ifdef UNICODE
#define SetEntriesInAcl SetEntriesInAclW
#else
#define SetEntriesInAcl SetEntriesInAclA
#endif

#ifdef __cplusplus
}
#endif
