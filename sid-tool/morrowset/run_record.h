// The record of a run under way: the pair (old SID, new SID), written and flushed to the registry before the run
// changes anything, so that a run that stopped half way is finished with the same pair; removed once a run ends
// without failures. The value "PendingSidChange" (REG_BINARY: the old SID, then the new one) of the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Tesserine\morrowset.
#pragma once

#include <windows.h>

// The record's key below HKEY_LOCAL_MACHINE and its value, for the lines that name them.
extern const WCHAR kRunRecordKey[];
extern const WCHAR kRunRecordValue[];

// Reads the record into the SID buffers; the sizes are the buffers' capacities on entry and the SIDs' sizes on
// return. 0 with *found false when there is none, 0 with *found true, ERROR_INVALID_DATA for a value that is not a
// usable pair, or the failing read's error (logged).
DWORD runRecordRead(PSID sidOld, DWORD* sizeOld, PSID sidNew, DWORD* sizeNew, bool* found);
// Looks for the record of an unfinished run: sidOld holds the machine SID the SAM gives on entry. With a record whose
// old or new SID is that SID, *resumed is true and the buffers hold its pair (sizes as runRecordRead's); without one
// they stay as they were. 0; ERROR_INVALID_DATA for a record that is no SID change of this machine (reported with
// a failure line); or the read's error.
DWORD runRecordResume(PSID sidOld, DWORD* sizeOld, PSID sidNew, DWORD* sizeNew, bool* resumed);
// Writes the pair and flushes its key to disk. 0, or the failing call's error (logged).
DWORD runRecordWrite(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);
// Deletes the record's key, and its vendor key when nothing else is left in it, and flushes the change to disk. 0
// (also when there was no record), or the failing call's error (logged).
DWORD runRecordRemove();
