// Bug-check and bug-check-reason callbacks, and the bug check itself.
#include "machine.h"

#include <algorithm>

using namespace kmsim;
using namespace kmsim::detail;

namespace {

template <typename Record>
bool Remove(std::vector<Record *> &records, Record *record)
{
    auto it = std::find(records.begin(), records.end(), record);
    if (it == records.end()) {
        return false;
    }
    records.erase(it);
    record->State = BufferEmpty;
    return true;
}

template <typename Record>
bool Registered(const std::vector<Record *> &records, Record *record)
{
    return std::find(records.begin(), records.end(), record) != records.end();
}

std::string ComponentText(PUCHAR component)
{
    return component ? std::string(reinterpret_cast<const char *>(component)) : std::string();
}

} // namespace

extern "C" {

// Records are kept newest first, the order in which the kernel calls them.
BOOLEAN KeRegisterBugCheckCallback(PKBUGCHECK_CALLBACK_RECORD CallbackRecord,
                                   PKBUGCHECK_CALLBACK_ROUTINE CallbackRoutine, PVOID Buffer, ULONG Length,
                                   PUCHAR Component)
{
    if (CallbackRecord->State != BufferEmpty || Registered(M().bugCheckRecords, CallbackRecord)) {
        KernelError("bug-check callback record registered twice");
        return FALSE;
    }
    if (TakeFault(Fault::RegisterBugCheckCallback)) {
        return FALSE;
    }
    CallbackRecord->CallbackRoutine = CallbackRoutine;
    CallbackRecord->Buffer = Buffer;
    CallbackRecord->Length = Length;
    CallbackRecord->Component = Component;
    CallbackRecord->State = BufferInserted;
    M().bugCheckRecords.insert(M().bugCheckRecords.begin(), CallbackRecord);
    return TRUE;
}

BOOLEAN KeDeregisterBugCheckCallback(PKBUGCHECK_CALLBACK_RECORD CallbackRecord)
{
    if (TakeFault(Fault::DeregisterBugCheckCallback)) {
        return FALSE;
    }
    return Remove(M().bugCheckRecords, CallbackRecord);
}

BOOLEAN KeRegisterBugCheckReasonCallback(PKBUGCHECK_REASON_CALLBACK_RECORD CallbackRecord,
                                         PKBUGCHECK_REASON_CALLBACK_ROUTINE CallbackRoutine,
                                         KBUGCHECK_CALLBACK_REASON Reason, PUCHAR Component)
{
    if (CallbackRecord->State != BufferEmpty || Registered(M().reasonRecords, CallbackRecord)) {
        KernelError("bug-check reason callback record registered twice");
        return FALSE;
    }
    if (TakeFault(Fault::RegisterReasonCallback)) {
        return FALSE;
    }
    CallbackRecord->CallbackRoutine = CallbackRoutine;
    CallbackRecord->Reason = Reason;
    CallbackRecord->Component = Component;
    CallbackRecord->State = BufferInserted;
    M().reasonRecords.insert(M().reasonRecords.begin(), CallbackRecord);
    return TRUE;
}

BOOLEAN KeDeregisterBugCheckReasonCallback(PKBUGCHECK_REASON_CALLBACK_RECORD CallbackRecord)
{
    if (TakeFault(Fault::DeregisterReasonCallback)) {
        return FALSE;
    }
    return Remove(M().reasonRecords, CallbackRecord);
}

} // extern "C"

namespace kmsim {

std::vector<RegisteredCallback> BugCheckCallbacks()
{
    std::vector<RegisteredCallback> out;
    for (auto *record : M().bugCheckRecords) {
        out.push_back({ComponentText(record->Component), record->Buffer, record->Length, KbCallbackInvalid});
    }
    return out;
}

std::vector<RegisteredCallback> ReasonCallbacks()
{
    std::vector<RegisteredCallback> out;
    for (auto *record : M().reasonRecords) {
        out.push_back({ComponentText(record->Component), nullptr, 0, record->Reason});
    }
    return out;
}

void BugCheck(bool writesDump)
{
    Machine &m = M();
    if (writesDump) {
        static uint8_t page[4096];
        const KBUGCHECK_DUMP_IO writes[] = {
            {0, page, sizeof(page), KbDumpIoHeader},
            {0x2000, page, sizeof(page), KbDumpIoBody},
            {0x3000, page, sizeof(page), KbDumpIoBody},
            {0, nullptr, 0, KbDumpIoComplete},
        };
        for (const auto &write : writes) {
            // A callback may deregister itself or others while they run.
            auto snapshot = m.reasonRecords;
            for (auto *record : snapshot) {
                if (record->Reason == KbCallbackDumpIo && Registered(m.reasonRecords, record)) {
                    KBUGCHECK_DUMP_IO io = write;
                    record->CallbackRoutine(KbCallbackDumpIo, record, &io, sizeof(io));
                }
            }
        }
    }
    auto snapshot = m.bugCheckRecords;
    for (auto *record : snapshot) {
        if (Registered(m.bugCheckRecords, record)) {
            record->State = BufferStarted;
            record->CallbackRoutine(record->Buffer, record->Length);
            record->State = BufferFinished;
        }
    }
}

} // namespace kmsim
