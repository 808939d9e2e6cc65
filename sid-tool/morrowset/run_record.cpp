/*
 * Keeps the pending SID pair in one REG_BINARY value below HKEY_LOCAL_MACHINE, using regtk opens
 * and native Zw calls. runRecordWrite creates the vendor and product keys as needed, stores the
 * old SID followed by the new one, and flushes. runRecordRead splits the value back into two equal
 * halves and checks them. runRecordResume compares a stored pair with the machine SID its caller
 * passes in. runRecordRemove deletes the product key, and then the vendor key when that key is
 * empty. NativeFailure logs native failures and turns them into Win32 codes.
 */
#include "run_record.h"

#include "common/log.h"
#include "console_output.h"
#include "regtk/regtk.h"
#include "sidchng/sid.h"

#include <string.h>

// kRunRecordKey must stay equal both to kVendorPath + "\\" + kProductKey and to "SOFTWARE\\" +
// kRecordBelowSoftware. Reading uses the full path, while writing and removing use the pieces.
const WCHAR kRunRecordKey[] = TEXT("SOFTWARE\\Tesserine\\morrowset");
const WCHAR kRunRecordValue[] = TEXT("PendingSidChange");

namespace {

const WCHAR kSoftwareKey[] = TEXT("SOFTWARE");
const WCHAR kVendorKey[] = TEXT("Tesserine");
const WCHAR kVendorPath[] = TEXT("SOFTWARE\\Tesserine");
const WCHAR kProductKey[] = TEXT("morrowset");
const WCHAR kRecordBelowSoftware[] = TEXT("Tesserine\\morrowset");
constexpr DWORD kLargestSid = 68;

UNICODE_STRING Counted(const WCHAR* text)
{
    // RtlInitUnicodeString points the counted string at text without copying it, so text must
    // outlive the result. Every caller here passes a constant.
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, text);
    return counted;
}

// Logs a failed native call on the record as a line of `function` at `line`, and answers its Win32 error.
DWORD NativeFailure(const char* call, NTSTATUS status, const WCHAR* name, const char* function, int line)
{
    UNICODE_STRING counted = Counted(name);
    // function and line are the caller's __func__ and __LINE__, so the log line names the failing
    // call site rather than this helper.
    QLSRV_LOG_AT(function, line, QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", call, status, &counted);
    return RtlNtStatusToDosError(status);
}

// Whether the key has neither subkeys nor values.
bool IsEmptyKey(HANDLE key)
{
    BYTE information[64];
    ULONG needed = 0;
    // Asks for entry 0 of each kind, and only STATUS_NO_MORE_ENTRIES counts as none. Any other
    // status, including a 64-byte buffer too small for a name, makes the key count as not empty,
    // so it is kept.
    return ZwEnumerateKey(key, 0, KeyBasicInformation, information, sizeof information, &needed) ==
               STATUS_NO_MORE_ENTRIES &&
           ZwEnumerateValueKey(key, 0, KeyValueBasicInformation, information, sizeof information, &needed) ==
               STATUS_NO_MORE_ENTRIES;
}

}  // namespace

DWORD runRecordRead(PSID sidOld, DWORD* sizeOld, PSID sidNew, DWORD* sizeNew, bool* found)
{
    *found = false;
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
    // Any failed open returns regOpenKey's code with *found still false. REGTK_IGNORE_MISSING
    // governs how a missing key is reported.
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), kRunRecordKey, KEY_QUERY_VALUE, REGTK_IGNORE_MISSING,
                    &key, &error)) {
        return error;
    }
    union {
        KEY_VALUE_PARTIAL_INFORMATION information;
        // The buffer holds the header plus two SIDs of kLargestSid bytes each. A longer value
        // gives a buffer status and is refused below.
        BYTE bytes[sizeof(KEY_VALUE_PARTIAL_INFORMATION) + 2 * kLargestSid];
    } record;
    ULONG needed = 0;
    UNICODE_STRING name = Counted(kRunRecordValue);
    NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, &record, sizeof record, &needed);
    ZwClose(key);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    *found = true;
    if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
        return ERROR_INVALID_DATA;
    }
    if (!NT_SUCCESS(status)) {
        return NativeFailure("ZwQueryValueKey", status, kRunRecordKey, __func__, __LINE__);
    }
    const BYTE* data = record.information.Data;
    const DWORD length = record.information.DataLength;
    const DWORD half = length / 2;
    if (record.information.Type != REG_BINARY || length < 2 || length % 2 != 0 || half > *sizeOld ||
        half > *sizeNew || 8 + 4 * static_cast<DWORD>(data[1]) != half) {
        return ERROR_INVALID_DATA;
    }
    memcpy(sidOld, data, half);
    memcpy(sidNew, data + half, half);
    *sizeOld = half;
    *sizeNew = half;
    // sidCheckPair decides last. The buffers and sizes already hold the pair whether it passes or
    // not.
    return sidCheckPair(sidOld, half, sidNew, half) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

DWORD runRecordResume(PSID sidOld, DWORD* sizeOld, PSID sidNew, DWORD* sizeNew, bool* resumed)
{
    *resumed = false;
    BYTE recordOld[kLargestSid];
    BYTE recordNew[kLargestSid];
    DWORD recordOldSize = kLargestSid;
    DWORD recordNewSize = kLargestSid;
    bool found = false;
    // The record is read into local buffers, so the caller's SIDs stay as they were unless the
    // record fits.
    DWORD error = runRecordRead(recordOld, &recordOldSize, recordNew, &recordNewSize, &found);
    if (error == ERROR_SUCCESS && !found) {
        return ERROR_SUCCESS;
    }
    // The record must be as long as the SAM's SID, and either of its SIDs must equal it. It
    // therefore matches whether the SAM still gives the old SID or already gives the new one.
    // Because runRecordRead returns equal halves, both compares cover the same length.
    bool fits = error == ERROR_SUCCESS && recordOldSize == *sizeOld && recordNewSize <= *sizeNew &&
                (memcmp(recordOld, sidOld, recordOldSize) == 0 || memcmp(recordNew, sidOld, recordNewSize) == 0);
    // Read errors other than ERROR_INVALID_DATA are returned below without this line.
    if (error == ERROR_INVALID_DATA || (error == ERROR_SUCCESS && !fits)) {
        printFailure("HKEY_LOCAL_MACHINE\\%ws\\%ws is not a SID change of this machine; remove it to start a new run\n",
                     kRunRecordKey, kRunRecordValue);
        return ERROR_INVALID_DATA;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // *sizeOld needs no update, because fits already made it equal to recordOldSize.
    memcpy(sidOld, recordOld, recordOldSize);
    memcpy(sidNew, recordNew, recordNewSize);
    *sizeNew = recordNewSize;
    *resumed = true;
    return ERROR_SUCCESS;
}

DWORD runRecordWrite(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew)
{
    BYTE pair[2 * kLargestSid];
    // The sizes are checked before copying, since pair only has room for two SIDs of at most
    // kLargestSid bytes each.
    if (sizeOld > kLargestSid || sizeNew > kLargestSid) {
        return ERROR_INVALID_PARAMETER;
    }
    memcpy(pair, sidOld, sizeOld);
    memcpy(pair + sizeOld, sidNew, sizeNew);
    HANDLE vendor = nullptr;
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
    // The vendor key is created first, and the product key is then created below its handle. The
    // vendor handle is closed as soon as the product key is open.
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), kVendorPath, KEY_CREATE_SUB_KEY, REGTK_CREATE, &vendor,
                    &error)) {
        return error;
    }
    bool created = regOpenKey(vendor, kProductKey, KEY_SET_VALUE, REGTK_CREATE, &key, &error);
    ZwClose(vendor);
    if (!created) {
        return error;
    }
    UNICODE_STRING name = Counted(kRunRecordValue);
    // The old SID comes first, then the new one, with no separator; runRecordRead finds the
    // boundary at half the length.
    NTSTATUS status = ZwSetValueKey(key, &name, 0, REG_BINARY, pair, sizeOld + sizeNew);
    if (!NT_SUCCESS(status)) {
        error = NativeFailure("ZwSetValueKey", status, kRunRecordKey, __func__, __LINE__);
    } else if (!NT_SUCCESS(status = ZwFlushKey(key))) {
        error = NativeFailure("ZwFlushKey", status, kRunRecordKey, __func__, __LINE__);
    }
    ZwClose(key);
    return error;
}

DWORD runRecordRemove()
{
    HANDLE software = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (!regOpenKey(static_cast<HANDLE>(HKEY_LOCAL_MACHINE), kSoftwareKey, KEY_QUERY_VALUE, 0, &software, &error)) {
        return error;
    }
    UNICODE_STRING record = Counted(kRecordBelowSoftware);
    // The product key is deleted relative to SOFTWARE.
    error = regDeleteKeyU(software, &record, REGTK_IGNORE_MISSING);
    HANDLE vendor = nullptr;
    // The vendor key is only tried after the product key is gone. DELETE access is needed for
    // ZwDeleteKey, and the enumerate and query rights serve IsEmptyKey.
    if (error == ERROR_SUCCESS &&
        regOpenKey(software, kVendorKey, DELETE | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, REGTK_IGNORE_MISSING,
                   &vendor, &error)) {
        // A vendor key that still holds other subkeys or values is kept, and that counts as
        // success.
        NTSTATUS status = IsEmptyKey(vendor) ? ZwDeleteKey(vendor) : STATUS_SUCCESS;
        if (!NT_SUCCESS(status)) {
            error = NativeFailure("ZwDeleteKey", status, kVendorKey, __func__, __LINE__);
        }
        ZwClose(vendor);
    }
    // The flush runs whatever happened above. Its failure becomes the result only when nothing
    // failed earlier, so the code of the first failure is kept.
    NTSTATUS flushed = ZwFlushKey(software);
    if (error == ERROR_SUCCESS && !NT_SUCCESS(flushed)) {
        error = NativeFailure("ZwFlushKey", flushed, kSoftwareKey, __func__, __LINE__);
    }
    ZwClose(software);
    return error;
}
