// WaitForMultipleObjects over the kinds' own waits.
#include "core/failure_injection.h"
#include "ntdll/handle_table.h"

#include <chrono>
#include <thread>

namespace winsim {
namespace {

struct WaitList {
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    DWORD count;
};

bool WaitListTake(const HANDLE* handles, DWORD count, WaitList* list)
{
    list->count = 0;
    for (DWORD i = 0; i < count; ++i) {
        KernelObject* object = ObjectFromHandle(handles[i], nullptr);
        if (object != nullptr && object->kind->wait == nullptr) {
            ObjectRelease(object);
            SetLastError(ERROR_INVALID_HANDLE);
            object = nullptr;
        }
        if (object == nullptr) {
            return false;
        }
        list->objects[list->count++] = object;
    }
    return true;
}

void WaitListRelease(WaitList* list)
{
    for (DWORD i = 0; i < list->count; ++i) {
        ObjectRelease(list->objects[i]);
    }
}

DWORD RemainingMilliseconds(std::chrono::steady_clock::time_point deadline, DWORD milliseconds)
{
    if (milliseconds == INFINITE) {
        return INFINITE;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
}

// Any one: the lowest index that is signalled, polled every millisecond until the time is up.
DWORD WaitAny(WaitList* list, DWORD milliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        for (DWORD i = 0; i < list->count; ++i) {
            DWORD result = list->objects[i]->kind->wait(list->objects[i], 0);
            if (result != WAIT_TIMEOUT) {
                return result == WAIT_OBJECT_0 ? WAIT_OBJECT_0 + i : result;
            }
        }
        if (RemainingMilliseconds(deadline, milliseconds) == 0) {
            return WAIT_TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// All: each in turn within the one time limit (auto-reset events are taken as they are reached).
DWORD WaitAll(WaitList* list, DWORD milliseconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (DWORD i = 0; i < list->count; ++i) {
        DWORD result = list->objects[i]->kind->wait(list->objects[i], RemainingMilliseconds(deadline, milliseconds));
        if (result != WAIT_OBJECT_0) {
            return result;
        }
    }
    return WAIT_OBJECT_0;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                               DWORD dwMilliseconds)
{
    if (FailureInjected("WaitForMultipleObjects")) {
        return WAIT_FAILED;
    }
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitList list;
    DWORD result = WAIT_FAILED;
    if (WaitListTake(lpHandles, nCount, &list)) {
        result = bWaitAll ? WaitAll(&list, dwMilliseconds) : WaitAny(&list, dwMilliseconds);
    }
    WaitListRelease(&list);
    return result;
}
