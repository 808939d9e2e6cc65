// The note driver against the real firmware configuration device: its own prepare-hardware, D0-entry and
// release-hardware callbacks, given the device's I/O range as a resource and the DMA block as its common buffer.
#include <cstring>

#include "framework_layer.h"
#include "guest_steps.h"
#include "port_access.h"

#include "dumpnote.h"

const size_t kNoteMemorySize = DUMPNOTE_COMMON_BUFFER_SIZE;

namespace {

DEVICE_CONTEXT g_context;
GuestDevice g_device{&g_context};
GuestResourceList g_resources;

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

NTSTATUS D0Entry()
{
    return DumpnoteEvtDeviceD0Entry(GuestDeviceHandle(&g_device), WdfPowerDeviceD3);
}

// Prepare hardware, then D0 entry: what a device start runs.
uint32_t Start(NoteReport* report)
{
    NTSTATUS status = DumpnoteEvtDevicePrepareHardware(GuestDeviceHandle(&g_device),
                                                       GuestResourceListHandle(&g_resources),
                                                       GuestResourceListHandle(&g_resources));
    if (!NT_SUCCESS(status)) {
        return Failed(report, "prepare-hardware", status);
    }
    // Prepare hardware succeeds without a debugger-data copy when the device checks or the lookup fail
    // (the trace says which); D0 entry then publishes nothing.
    if (g_context.DebuggerData == nullptr) {
        return Failed(report, "prepare-hardware-left-no-copy", STATUS_UNSUCCESSFUL);
    }
    status = D0Entry();
    if (!NT_SUCCESS(status)) {
        return Failed(report, "d0-entry", status);
    }
    report->selector = g_context.VmcoreinfoSelector;
    report->notePa = g_context.NoteLa;
    report->debuggerData = reinterpret_cast<uintptr_t>(g_context.DebuggerData);
    return 0;
}

} // namespace

uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report)
{
    SetBufferAddresses(&g_context, memory);
    g_resources = {};
    GuestAddPortResource(&g_resources, kCfgPortBase, kCfgPortCount);
    return Start(report);
}

uint32_t StepPublishToItem(uint16_t key)
{
    const USHORT selector = g_context.VmcoreinfoSelector;
    g_context.VmcoreinfoSelector = key;
    NTSTATUS status = D0Entry();
    g_context.VmcoreinfoSelector = selector;
    return static_cast<uint32_t>(status);
}

uint32_t StepReleaseNote(ReleaseReport* report)
{
    NTSTATUS status = DumpnoteEvtDeviceReleaseHardware(GuestDeviceHandle(&g_device),
                                                       GuestResourceListHandle(&g_resources));
    memcpy(&report->headerDebuggerData,
           static_cast<UCHAR*>(g_context.NoteVa) + DUMPNOTE_DUMP_HEADER_OFFSET + DUMPNOTE_HEADER_DEBUGGER_DATA_OFFSET,
           sizeof report->headerDebuggerData);
    // The entry as the device now holds it, read back through the data register.
    WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(kCfgPortBase + FW_CFG_PORT_SELECTOR), g_context.VmcoreinfoSelector);
    UCHAR entry[FW_CFG_VMCOREINFO_ENTRY_SIZE];
    for (UCHAR& byte : entry) {
        byte = READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(kCfgPortBase + FW_CFG_PORT_DATA));
    }
    VMCOREINFO_ENTRY held;
    memcpy(&held, entry, sizeof held);
    report->entryGuestFormat = held.GuestFormat;
    report->entrySize = held.Size;
    report->entryAddress = held.Address;
    return static_cast<uint32_t>(status);
}

uint32_t StepRepublishNote(NoteReport* report)
{
    return Start(report);
}
