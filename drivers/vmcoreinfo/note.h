/* The "VMCOREINFO" ELF note, the vmcoreinfo entry that names it, and the DMA memory that holds both. */
#ifndef DUMPNOTE_NOTE_H
#define DUMPNOTE_NOTE_H

#include <ntddk.h>

/* Layout of the common buffer. */
#define DUMPNOTE_NOTE_OFFSET       0x0000
#define DUMPNOTE_ENTRY_OFFSET      0x2018
#define DUMPNOTE_DMA_ACCESS_OFFSET 0x2028
#define DUMPNOTE_COMMON_BUFFER_SIZE 0x2038

/* The note: 12-byte header, the name padded to 4 bytes, then the crash-dump header as descriptor. */
#define DUMPNOTE_NOTE_NAME        "VMCOREINFO"
#define DUMPNOTE_NOTE_NAME_SIZE   11
#define DUMPNOTE_NOTE_TYPE        0
#define DUMPNOTE_DUMP_HEADER_OFFSET 0x18
#define DUMPNOTE_DUMP_HEADER_SIZE 0x2000
#define DUMPNOTE_NOTE_SIZE        (DUMPNOTE_DUMP_HEADER_OFFSET + DUMPNOTE_DUMP_HEADER_SIZE)

/* Header offset of the first bug-check parameter, which carries the debugger-data address. */
#define DUMPNOTE_HEADER_DEBUGGER_DATA_OFFSET 0x40

/* The entry that QEMU's "etc/vmcoreinfo" item takes. */
#define FW_CFG_VMCOREINFO_FILENAME     "etc/vmcoreinfo"
#define FW_CFG_VMCOREINFO_FORMAT_NONE  0
#define FW_CFG_VMCOREINFO_FORMAT_ELF   1
#define FW_CFG_VMCOREINFO_ENTRY_SIZE   16

typedef struct _VMCOREINFO_NOTE_HEADER {
    ULONG NameSize;
    ULONG DescriptorSize;
    ULONG Type;
    UCHAR Name[12];
} VMCOREINFO_NOTE_HEADER, *PVMCOREINFO_NOTE_HEADER;

typedef struct _VMCOREINFO_ENTRY {
    USHORT HostFormat;
    USHORT GuestFormat;
    ULONG Size;
    ULONG64 Address;
} VMCOREINFO_ENTRY, *PVMCOREINFO_ENTRY;

EXTERN_C_START

/* Writes the note header (not the padding byte after the name). */
VOID NoteWriteHeader(PVOID NoteVa);
/* Writes the entry that names the note at NoteLa as an ELF note. */
VOID NoteWriteEntry(PVOID EntryVa, ULONG64 NoteLa);
/* Writes an entry that names no note. */
VOID NoteWriteEmptyEntry(PVOID EntryVa);
/* The crash-dump header inside the note. */
PVOID NoteDumpHeader(PVOID NoteVa);
/* Stores the debugger-data address into the crash-dump header. */
VOID NoteSetDebuggerData(PVOID NoteVa, ULONG64 DebuggerData);

EXTERN_C_END

#endif
