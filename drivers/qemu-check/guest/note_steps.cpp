// The note driver's device start against the real firmware configuration device: its own prepare-hardware
// and D0-entry callbacks, given the device's I/O range as a resource and the DMA block as its common buffer.
#include "framework_layer.h"
#include "guest_steps.h"
#include "port_access.h"

#include "dumpnote.h"

const size_t kNoteMemorySize = DUMPNOTE_COMMON_BUFFER_SIZE;

namespace {

// What device add leaves in the context: the addresses inside the common buffer.
void SetBufferAddresses(PDEVICE_CONTEXT context, const DmaBlock& memory)
{
    context->NoteVa = memory.va + DUMPNOTE_NOTE_OFFSET;
    context->NoteLa = memory.pa + DUMPNOTE_NOTE_OFFSET;
    context->EntryVa = memory.va + DUMPNOTE_ENTRY_OFFSET;
    context->EntryLa = memory.pa + DUMPNOTE_ENTRY_OFFSET;
    context->DmaAccessVa = memory.va + DUMPNOTE_DMA_ACCESS_OFFSET;
    context->DmaAccessLa = memory.pa + DUMPNOTE_DMA_ACCESS_OFFSET;
}

uint32_t Failed(NoteReport* report, const char* step, NTSTATUS status)
{
    report->failedStep = step;
    return static_cast<uint32_t>(status);
}

} // namespace

uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report)
{
    static DEVICE_CONTEXT context;
    SetBufferAddresses(&context, memory);
    GuestDevice device{&context};
    GuestResourceList resources{};
    GuestAddPortResource(&resources, kCfgPortBase, kCfgPortCount);

    NTSTATUS status = DumpnoteEvtDevicePrepareHardware(GuestDeviceHandle(&device), GuestResourceListHandle(&resources),
                                                       GuestResourceListHandle(&resources));
    if (!NT_SUCCESS(status)) {
        return Failed(report, "prepare-hardware", status);
    }
    // Prepare hardware succeeds without a debugger-data copy when the device checks or the lookup fail
    // (the trace says which); D0 entry then publishes nothing.
    if (context.DebuggerData == nullptr) {
        return Failed(report, "prepare-hardware-left-no-copy", STATUS_UNSUCCESSFUL);
    }
    status = DumpnoteEvtDeviceD0Entry(GuestDeviceHandle(&device), WdfPowerDeviceD3);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "d0-entry", status);
    }
    report->selector = context.VmcoreinfoSelector;
    report->notePa = context.NoteLa;
    report->debuggerData = reinterpret_cast<uintptr_t>(context.DebuggerData);
    return 0;
}
