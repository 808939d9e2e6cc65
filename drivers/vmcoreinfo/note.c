/* Building the note and the entry in the common buffer. Little-endian fields, as the processor stores them. */
#include <ntddk.h>

#include "note.h"

VOID NoteWriteHeader(PVOID NoteVa)
{
    PVMCOREINFO_NOTE_HEADER header = (PVMCOREINFO_NOTE_HEADER)NoteVa;

    header->NameSize = DUMPNOTE_NOTE_NAME_SIZE;
    header->DescriptorSize = DUMPNOTE_DUMP_HEADER_SIZE;
    header->Type = DUMPNOTE_NOTE_TYPE;
    RtlCopyMemory(header->Name, DUMPNOTE_NOTE_NAME, DUMPNOTE_NOTE_NAME_SIZE);
}

static VOID NoteFillEntry(PVOID EntryVa, USHORT GuestFormat, ULONG Size, ULONG64 Address)
{
    PVMCOREINFO_ENTRY entry = (PVMCOREINFO_ENTRY)EntryVa;

    entry->HostFormat = FW_CFG_VMCOREINFO_FORMAT_NONE;
    entry->GuestFormat = GuestFormat;
    entry->Size = Size;
    entry->Address = Address;
}

VOID NoteWriteEntry(PVOID EntryVa, ULONG64 NoteLa)
{
    NoteFillEntry(EntryVa, FW_CFG_VMCOREINFO_FORMAT_ELF, DUMPNOTE_NOTE_SIZE, NoteLa);
}

VOID NoteWriteEmptyEntry(PVOID EntryVa)
{
    NoteFillEntry(EntryVa, FW_CFG_VMCOREINFO_FORMAT_NONE, 0, 0);
}

PVOID NoteDumpHeader(PVOID NoteVa)
{
    return (PUCHAR)NoteVa + DUMPNOTE_DUMP_HEADER_OFFSET;
}

VOID NoteSetDebuggerData(PVOID NoteVa, ULONG64 DebuggerData)
{
    PUCHAR header = (PUCHAR)NoteDumpHeader(NoteVa);

    RtlCopyMemory(header + DUMPNOTE_HEADER_DEBUGGER_DATA_OFFSET, &DebuggerData, sizeof(DebuggerData));
}
