// Machine SIDs: the old one read from the SAM's account-domain record, a new random one, and the checks a pair of
// SIDs passes before any replacement.
#pragma once

#include "common/memory.h"
#include "regtk/regtk.h"

#include <windows.h>
#include <winternl.h>

// Size of a machine SID, S-1-5-21-x-y-z.
#define SID_MACHINE_SIZE 24

// Reads the machine SID from the value "V" of "Domains\Account" below samKey (HKLM\SAM\SAM, open for reading),
// opening that key with the toolkit flags `openFlags`. *length is the buffer's capacity on entry and 24 on return.
// 0, 111, 13, 8 or the open's or query's error.
DWORD sidGetMachineSID(HANDLE samKey, PSID sid, DWORD* length, DWORD openFlags = REGTK_TAKE_OWNERSHIP);
// A new machine SID S-1-5-21-x-y-z from the first twelve bytes of a new UUID. 0, 111 or the UUID call's error.
DWORD sidCreateRandom(PSID sid, DWORD* length);
// Whether the SID of `size` bytes is a domain SID (S-1-5-21-...) of the matching size; role ("Old", "New") names it
// in the messages.
bool _sidCheck(PSID sid, DWORD size, const char* role);
// Both SIDs pass _sidCheck and have the same sub-authority count (and so the same size).
bool sidCheckPair(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);

// Replaces the old SID's domain (or, with exact, the whole old SID) in the SID at target, in place. True when it did.
bool sidReplace(PSID target, PSID sidOld, PSID sidNew, DWORD length, bool exact, const char* where);
// Replaces every old-domain SID embedded in the data (or, with exact, every whole old SID), in place. True when at
// least one was replaced.
bool sidReplaceInData(BYTE* data, DWORD size, PSID sidOld, PSID sidNew, DWORD length, bool exact);
// When the text of `bytes` bytes begins with the old string form followed by "-" or its end (with exact: equals
// it), builds the new text in buffer, sets *resultBytes to its length and sets *found. 0, or 8 when the buffer
// cannot grow.
DWORD sidReplaceInText(const WCHAR* text, DWORD bytes, const UNICODE_STRING* strOld, const UNICODE_STRING* strNew,
                       bool exact, int* found, qlsrvBuffer* buffer, DWORD* resultBytes);
// The same for a counted name, with result pointed at the new name in buffer; 87 when it would not fit a counted
// string.
DWORD sidReplaceInName(const UNICODE_STRING* name, UNICODE_STRING* result, const UNICODE_STRING* strOld,
                       const UNICODE_STRING* strNew, bool exact, int* found, qlsrvBuffer* buffer);

// Replaces in the SIDs of the ACL's access, denied, audit and alarm ACEs; other ACE types are passed over. Sets
// *found on a change. 0 or the ACL calls' error.
DWORD sidReplaceInAcl(PACL acl, PSID sidOld, PSID sidNew, DWORD length, const UNICODE_STRING* objectName, bool exact,
                      int* found, const char* where);
// Replaces in the DACL, the SACL and the owner, or in the group when the owner did not change. Sets *found on a
// change. 0 or the descriptor calls' error.
DWORD sidReplaceInSDInternal(PSECURITY_DESCRIPTOR sd, PSID sidOld, PSID sidNew, DWORD length,
                             const UNICODE_STRING* objectName, bool exact, int* found);
// sidReplaceInSDInternal until the descriptor holds no old SID (two passes when the owner and the group both do).
DWORD sidReplaceInSD(PSECURITY_DESCRIPTOR sd, PSID sidOld, PSID sidNew, DWORD length, const UNICODE_STRING* objectName,
                     bool exact, int* found);
// Reads, replaces and writes back the file's descriptor until it holds no old SID (at most two writes). Where the
// path is denied, a handle of the file opened with backup semantics serves; only where that is denied too is
// ownership taken, never under simulation, which reports such a file and passes it over.
DWORD sidReplaceInFileSD(LPCWSTR path, PSID sidOld, PSID sidNew, DWORD length, bool exact, bool simulate,
                         qlsrvBuffer* sdBuffer);
// Reads the open key's descriptor (owner, group, DACL, SACL) into sdBuffer.
DWORD sidQueryKeySD(HANDLE key, const UNICODE_STRING* keyName, qlsrvBuffer* sdBuffer);
// The same loop as for files on an open key (READ_CONTROL, WRITE_DAC, WRITE_OWNER, ACCESS_SYSTEM_SECURITY).
DWORD sidReplaceInKeySD(HANDLE key, const UNICODE_STRING* keyName, PSID sidOld, PSID sidNew, DWORD length, bool exact,
                        bool simulate, qlsrvBuffer* sdBuffer);
