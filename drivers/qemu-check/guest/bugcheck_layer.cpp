#include "bugcheck_layer.h"

#include <algorithm>
#include <iterator>

#include <ntddk.h>

namespace {

constexpr size_t kMaxRecords = 8;

PKBUGCHECK_CALLBACK_RECORD g_callbacks[kMaxRecords];
PKBUGCHECK_REASON_CALLBACK_RECORD g_reasonCallbacks[kMaxRecords];

// Adds an initialised record to the first free slot; a record that is registered already is refused.
template <typename Record>
bool Insert(Record* (&list)[kMaxRecords], Record* record)
{
    if (record->State != BufferEmpty) {
        return false;
    }
    Record** freeSlot = nullptr;
    for (auto& slot : list) {
        if (slot == record) {
            return false;
        }
        if (slot == nullptr && freeSlot == nullptr) {
            freeSlot = &slot;
        }
    }
    if (freeSlot == nullptr) {
        return false;
    }
    *freeSlot = record;
    record->State = BufferInserted;
    return true;
}

template <typename Record>
bool Remove(Record* (&list)[kMaxRecords], Record* record)
{
    for (auto& slot : list) {
        if (slot == record) {
            slot = nullptr;
            record->State = BufferEmpty;
            return true;
        }
    }
    return false;
}

template <typename Record>
size_t Count(Record* (&list)[kMaxRecords])
{
    size_t n = 0;
    for (auto* slot : list) {
        n += slot != nullptr;
    }
    return n;
}

} // namespace

extern "C" {

BOOLEAN KeRegisterBugCheckCallback(PKBUGCHECK_CALLBACK_RECORD CallbackRecord,
                                   PKBUGCHECK_CALLBACK_ROUTINE CallbackRoutine, PVOID Buffer, ULONG Length,
                                   PUCHAR Component)
{
    if (!Insert(g_callbacks, CallbackRecord)) {
        return FALSE;
    }
    CallbackRecord->CallbackRoutine = CallbackRoutine;
    CallbackRecord->Buffer = Buffer;
    CallbackRecord->Length = Length;
    CallbackRecord->Component = Component;
    return TRUE;
}

BOOLEAN KeDeregisterBugCheckCallback(PKBUGCHECK_CALLBACK_RECORD CallbackRecord)
{
    return Remove(g_callbacks, CallbackRecord) ? TRUE : FALSE;
}

BOOLEAN KeRegisterBugCheckReasonCallback(PKBUGCHECK_REASON_CALLBACK_RECORD CallbackRecord,
                                         PKBUGCHECK_REASON_CALLBACK_ROUTINE CallbackRoutine,
                                         KBUGCHECK_CALLBACK_REASON Reason, PUCHAR Component)
{
    if (!Insert(g_reasonCallbacks, CallbackRecord)) {
        return FALSE;
    }
    CallbackRecord->CallbackRoutine = CallbackRoutine;
    CallbackRecord->Component = Component;
    CallbackRecord->Reason = Reason;
    return TRUE;
}

BOOLEAN KeDeregisterBugCheckReasonCallback(PKBUGCHECK_REASON_CALLBACK_RECORD CallbackRecord)
{
    return Remove(g_reasonCallbacks, CallbackRecord) ? TRUE : FALSE;
}

} // extern "C"

size_t GuestBugCheckCallbackCount() { return Count(g_callbacks); }
size_t GuestBugCheckReasonCallbackCount() { return Count(g_reasonCallbacks); }

const char* GuestBugCheckComponent()
{
    for (auto* record : g_callbacks) {
        if (record != nullptr && record->Component != nullptr) {
            return reinterpret_cast<const char*>(record->Component);
        }
    }
    for (auto* record : g_reasonCallbacks) {
        if (record != nullptr && record->Component != nullptr) {
            return reinterpret_cast<const char*>(record->Component);
        }
    }
    return "";
}

void GuestBugCheck(bool writesDump)
{
    if (writesDump) {
        static UCHAR dumpPage[4096];
        const KBUGCHECK_DUMP_IO dumpWrites[] = {
            {0, dumpPage, sizeof dumpPage, KbDumpIoHeader},
            {sizeof dumpPage, dumpPage, sizeof dumpPage, KbDumpIoBody},
            {0, nullptr, 0, KbDumpIoComplete},
        };
        for (const KBUGCHECK_DUMP_IO& write : dumpWrites) {
            // Walk a copy: a callback may deregister itself.
            PKBUGCHECK_REASON_CALLBACK_RECORD records[kMaxRecords];
            std::copy(std::begin(g_reasonCallbacks), std::end(g_reasonCallbacks), records);
            for (auto* record : records) {
                if (record != nullptr && record->Reason == KbCallbackDumpIo && record->State == BufferInserted) {
                    KBUGCHECK_DUMP_IO io = write;
                    record->CallbackRoutine(KbCallbackDumpIo, record, &io, sizeof io);
                }
            }
        }
    }
    for (auto* record : g_callbacks) {
        if (record != nullptr) {
            record->State = BufferStarted;
            record->CallbackRoutine(record->Buffer, record->Length);
            record->State = BufferFinished;
        }
    }
}
