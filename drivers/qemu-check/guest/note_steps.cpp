// The note driver's device start against the real firmware configuration device: the three presence checks,
// the directory walk for "etc/vmcoreinfo", the note and entry in DMA memory, and the DMA write that hands
// the entry to the host. The register and note code is the driver's own; what the Windows kernel would
// supply (the crash-dump header, the debugger-data copy) is played by a small stand-in here.
#include <cstring>

#include "guest_steps.h"
#include "port_access.h"

extern "C" {
#include "fwcfg.h"
#include "note.h"
}

namespace {

// The kernel debugger data block whose copy the driver would capture; only its address matters here.
alignas(16) uint8_t g_debuggerDataCopy[0x368] = {'K', 'D', 'B', 'G'};

// What the kernel writes first in a 64-bit crash-dump header: the "PAGE" signature and the "DU64" mark.
void WriteDumpHeaderStandIn(PVOID note)
{
    auto* header = static_cast<uint8_t*>(NoteDumpHeader(note));
    memset(header, 0, DUMPNOTE_DUMP_HEADER_SIZE);
    memcpy(header, "PAGEDU64", 8);
}

uint32_t Failed(NoteReport* report, const char* step, NTSTATUS status)
{
    report->failedStep = step;
    return static_cast<uint32_t>(status);
}

} // namespace

const size_t kNoteMemorySize = DUMPNOTE_COMMON_BUFFER_SIZE;

uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report)
{
    const ULONG64 ioBase = kCfgPortBase;
    NTSTATUS status = CfgReadSignature(ioBase);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "CfgReadSignature", status);
    }
    status = CfgCheckFeatures(ioBase, FW_CFG_FEATURE_DMA);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "CfgCheckFeatures", status);
    }
    status = CfgCheckDmaSignature(ioBase);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "CfgCheckDmaSignature", status);
    }
    USHORT selector = 0;
    status = CfgFindFile(ioBase, FW_CFG_VMCOREINFO_FILENAME, &selector, FW_CFG_VMCOREINFO_ENTRY_SIZE);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "CfgFindFile", status);
    }

    uint8_t* const noteVa = memory.va + DUMPNOTE_NOTE_OFFSET;
    const ULONG64 noteLa = memory.pa + DUMPNOTE_NOTE_OFFSET;
    const ULONG64 debuggerData = reinterpret_cast<uintptr_t>(g_debuggerDataCopy);
    NoteWriteHeader(noteVa);
    NoteWriteEntry(memory.va + DUMPNOTE_ENTRY_OFFSET, noteLa);
    WriteDumpHeaderStandIn(noteVa);
    NoteSetDebuggerData(noteVa, debuggerData);
    status = CfgDmaWrite(ioBase, memory.pa + DUMPNOTE_ENTRY_OFFSET, selector, FW_CFG_VMCOREINFO_ENTRY_SIZE,
                         reinterpret_cast<PFW_CFG_DMA_ACCESS>(memory.va + DUMPNOTE_DMA_ACCESS_OFFSET),
                         memory.pa + DUMPNOTE_DMA_ACCESS_OFFSET);
    if (!NT_SUCCESS(status)) {
        return Failed(report, "CfgDmaWrite", status);
    }
    report->selector = selector;
    report->notePa = noteLa;
    report->debuggerData = debuggerData;
    return 0;
}
