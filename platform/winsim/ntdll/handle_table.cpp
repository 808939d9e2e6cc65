// The handle table: values are multiples of 4 starting at 4, reused after close.
#include "handle_table.h"

#include "core/failure_injection.h"

#include <mutex>
#include <vector>

namespace winsim {
namespace {

// A hard cap like the per-process handle quota of Windows, so a handle leak shows as an error, not exhaustion.
constexpr size_t kMaxHandles = 1 << 20;

// One slot: a null object marks it free; flags hold HANDLE_FLAG_INHERIT and
// HANDLE_FLAG_PROTECT_FROM_CLOSE.
struct HandleEntry {
    KernelObject* object;
    DWORD access;
    DWORD flags;
};

struct HandleTable {
    std::mutex lock;
    std::vector<HandleEntry> entries;  // entry i is handle value (i + 1) * 4
    // Indexes of emptied entries, reused last-in first-out, so a closed handle value comes back on
    // the next HandleCreate.
    std::vector<size_t> free_slots;
};

HandleTable& Table()
{
    static HandleTable* table = new HandleTable;  // never destroyed: handles may be used from atexit handlers
    return *table;
}

// Handle 16 gives slot 3. Zero and values not divisible by 4 fail, which also rejects the pseudo
// handles -1 and -2, whose low two bits are nonzero.
bool SlotOf(HANDLE handle, size_t* slot)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % 4 != 0) {
        return false;
    }
    *slot = value / 4 - 1;
    return true;
}

HANDLE HandleOfSlot(size_t slot)
{
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>((slot + 1) * 4));
}

}  // namespace

// The count starts at 1: the creator's reference, which HandleCreate then takes over.
void ObjectInit(KernelObject* object, const HandleKind* kind)
{
    object->kind = kind;
    object->references.store(1);
}

void ObjectReference(KernelObject* object)
{
    object->references.fetch_add(1);
}

void ObjectRelease(KernelObject* object)
{
    // fetch_sub returns the old count, so only the call taking it from 1 to 0 destroys; null is
    // accepted so failure paths can release unconditionally.
    if (object != nullptr && object->references.fetch_sub(1) == 1) {
        object->kind->destroy(object);
    }
}

HANDLE HandleCreate(KernelObject* object, DWORD access, bool inheritable)
{
    HandleTable& table = Table();
    DWORD flags = inheritable ? HANDLE_FLAG_INHERIT : 0;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // With no free slot, the next slot is the end of the table, grown by one unless it already
        // holds kMaxHandles entries; then slot equals the size and the check below fails. Example:
        // 3 entries, none free, gives slot 3 and handle 16.
        size_t slot = table.entries.size();
        if (!table.free_slots.empty()) {
            slot = table.free_slots.back();
            table.free_slots.pop_back();
        } else if (slot < kMaxHandles) {
            table.entries.push_back(HandleEntry{});
        }
        if (slot < table.entries.size()) {
            table.entries[slot] = HandleEntry{object, access, flags};
            return HandleOfSlot(slot);
        }
    }
    ObjectRelease(object);  // outside the lock: destroying may release other objects
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}

bool HandleCreateAt(HANDLE handle, KernelObject* object, DWORD access, bool inheritable)
{
    HandleTable& table = Table();
    size_t slot;
    // Handle 20 names slot 4; a value past the cap or not a multiple of 4 is refused, and the
    // passed reference is released as on every failure.
    if (!SlotOf(handle, &slot) || slot >= kMaxHandles) {
        ObjectRelease(object);
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(table.lock);
        // Each slot added to reach the target goes on the free list, so gaps below an inherited
        // handle value stay usable by HandleCreate.
        while (table.entries.size() <= slot) {
            table.free_slots.push_back(table.entries.size());
            table.entries.push_back(HandleEntry{});
        }
        if (table.entries[slot].object == nullptr) {
            // The slot may be on the free list from an earlier close or the growth above; erasing
            // it stops HandleCreate from handing it out again.
            std::erase(table.free_slots, slot);
            table.entries[slot] = HandleEntry{object, access, inheritable ? DWORD{HANDLE_FLAG_INHERIT} : 0};
            return true;
        }
    }
    // An occupied slot is never overwritten.
    ObjectRelease(object);
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

KernelObject* ObjectFromHandle(HANDLE handle, const HandleKind* kind)
{
    HandleTable& table = Table();
    size_t slot;
    if (SlotOf(handle, &slot)) {
        std::lock_guard<std::mutex> guard(table.lock);
        if (slot < table.entries.size()) {
            KernelObject* object = table.entries[slot].object;
            // A null kind accepts any object; the reference taken under the lock keeps the object
            // alive after a concurrent CloseHandle.
            if (object != nullptr && (kind == nullptr || object->kind == kind)) {
                ObjectReference(object);
                return object;
            }
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool HandleQuery(HANDLE handle, DWORD* access, DWORD* flags)
{
    HandleTable& table = Table();
    size_t slot;
    if (SlotOf(handle, &slot)) {
        std::lock_guard<std::mutex> guard(table.lock);
        if (slot < table.entries.size() && table.entries[slot].object != nullptr) {
            *access = table.entries[slot].access;
            *flags = table.entries[slot].flags;
            return true;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

void HandleForEachInheritable(bool (*visit)(HANDLE handle, KernelObject* object, void* context), void* context)
{
    HandleTable& table = Table();
    // Objects are referenced under the lock and visited outside it, so `visit` may call back into
    // the table without deadlocking.
    std::vector<std::pair<HANDLE, KernelObject*>> found;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        for (size_t slot = 0; slot < table.entries.size(); ++slot) {
            const HandleEntry& entry = table.entries[slot];
            if (entry.object != nullptr && (entry.flags & HANDLE_FLAG_INHERIT) != 0) {
                ObjectReference(entry.object);
                found.emplace_back(HandleOfSlot(slot), entry.object);
            }
        }
    }
    bool more = true;
    for (auto& [handle, object] : found) {
        // Once `visit` returns false it is not called again, but every collected reference is
        // still released.
        more = more && visit(handle, object, context);
        ObjectRelease(object);
    }
}

bool HandleClose(HANDLE handle)
{
    HandleTable& table = Table();
    size_t slot;
    KernelObject* object = nullptr;
    if (SlotOf(handle, &slot)) {
        std::lock_guard<std::mutex> guard(table.lock);
        // A handle with HANDLE_FLAG_PROTECT_FROM_CLOSE stays in place and the call returns false.
        if (slot < table.entries.size() && table.entries[slot].object != nullptr &&
            (table.entries[slot].flags & HANDLE_FLAG_PROTECT_FROM_CLOSE) == 0) {
            object = table.entries[slot].object;
            table.entries[slot] = HandleEntry{};
            table.free_slots.push_back(slot);
        }
    }
    ObjectRelease(object);  // outside the lock: destroying may release other objects
    return object != nullptr;
}

bool IsPseudoHandle(HANDLE handle)
{
    return handle == GetCurrentProcess() || handle == GetCurrentThread();
}

}  // namespace winsim

using namespace winsim;

extern "C" HANDLE WINAPI GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

extern "C" HANDLE WINAPI GetCurrentThread(void)
{
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject)
{
    // With failure injected for this name, the handle stays open.
    if (FailureInjected("CloseHandle")) {
        return FALSE;
    }
    if (!HandleClose(hObject)) {
        // HandleClose leaves the last error alone, so it is set here.
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI GetHandleInformation(HANDLE hObject, LPDWORD lpdwFlags)
{
    DWORD access;
    return HandleQuery(hObject, &access, lpdwFlags) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags)
{
    HandleTable& table = Table();
    size_t slot;
    if (SlotOf(hObject, &slot)) {
        std::lock_guard<std::mutex> guard(table.lock);
        if (slot < table.entries.size() && table.entries[slot].object != nullptr) {
            // Only the inherit and protect-from-close bits can change, and bits outside dwMask
            // keep their old value: mask INHERIT with flags 0 clears inheritance and leaves
            // protection as it was.
            DWORD mask = dwMask & (HANDLE_FLAG_INHERIT | HANDLE_FLAG_PROTECT_FROM_CLOSE);
            table.entries[slot].flags = (table.entries[slot].flags & ~mask) | (dwFlags & mask);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Duplicates within this process only: every simulated process has its own table.
extern "C" BOOL WINAPI DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                                       LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                                       DWORD dwOptions)
{
    if (FailureInjected("DuplicateHandle")) {
        return FALSE;
    }
    if (hSourceProcessHandle != GetCurrentProcess() || hTargetProcessHandle != GetCurrentProcess()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    DWORD access;
    DWORD flags;
    // HandleQuery supplies the source access for DUPLICATE_SAME_ACCESS; ObjectFromHandle then
    // takes the reference that HandleCreate takes over, also when it fails.
    if (!HandleQuery(hSourceHandle, &access, &flags)) {
        return FALSE;
    }
    KernelObject* object = ObjectFromHandle(hSourceHandle, nullptr);
    if (object == nullptr) {
        return FALSE;
    }
    HANDLE duplicate = HandleCreate(object, (dwOptions & DUPLICATE_SAME_ACCESS) ? access : dwDesiredAccess,
                                    bInheritHandle != FALSE);
    if (duplicate == nullptr) {
        return FALSE;
    }
    // The source is closed only once the duplicate exists, so a failed create leaves the source
    // open.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) {
        CloseHandle(hSourceHandle);
    }
    if (lpTargetHandle != nullptr) {
        *lpTargetHandle = duplicate;
    } else {
        // With nowhere to return the duplicate, it is closed again; with DUPLICATE_CLOSE_SOURCE
        // the call then only closes the source.
        CloseHandle(duplicate);
    }
    return TRUE;
}

extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    if (FailureInjected("WaitForSingleObject")) {
        return WAIT_FAILED;
    }
    // The reference held across the wait keeps the object alive if another thread closes the
    // handle meanwhile.
    KernelObject* object = ObjectFromHandle(hHandle, nullptr);
    if (object == nullptr) {
        return WAIT_FAILED;
    }
    DWORD result;
    if (object->kind->wait == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        result = WAIT_FAILED;
    } else {
        result = object->kind->wait(object, dwMilliseconds);
    }
    ObjectRelease(object);
    return result;
}
