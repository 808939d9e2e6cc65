// Unnamed events: CreateEventW, SetEvent, ResetEvent.
#include "core/failure_injection.h"
#include "ntdll/handle_table.h"
#include "signal_state.h"

namespace winsim {
namespace {

struct EventObject {
    KernelObject header;
    bool manual_reset;
    SignalState state;
};

void DestroyEvent(KernelObject* object)
{
    delete reinterpret_cast<EventObject*>(object);
}

DWORD WaitEvent(KernelObject* object, DWORD milliseconds)
{
    EventObject* event = reinterpret_cast<EventObject*>(object);
    return SignalWait(&event->state, milliseconds, !event->manual_reset);
}

const HandleKind kEventKind = {"Event", DestroyEvent, WaitEvent, nullptr};

BOOL SetEventState(HANDLE handle, bool signalled)
{
    EventObject* event = RecordFromHandle<EventObject>(handle, &kEventKind);
    if (event == nullptr) {
        return FALSE;
    }
    SignalSet(&event->state, signalled);
    ObjectRelease(&event->header);
    return TRUE;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                                      LPCWSTR lpName)
{
    if (FailureInjected("CreateEventW")) {
        return nullptr;
    }
    if (lpName != nullptr && lpName[0] != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    EventObject* event = new EventObject;
    ObjectInit(&event->header, &kEventKind);
    event->manual_reset = bManualReset != FALSE;
    event->state.signalled = bInitialState != FALSE;
    // Nothing of this process's own objects passes to a child: the handle is never inheritable.
    (void)lpEventAttributes;
    return HandleCreate(&event->header, EVENT_ALL_ACCESS, false);
}

extern "C" BOOL WINAPI SetEvent(HANDLE hEvent)
{
    return SetEventState(hEvent, true);
}

extern "C" BOOL WINAPI ResetEvent(HANDLE hEvent)
{
    return SetEventState(hEvent, false);
}
