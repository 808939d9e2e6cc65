// The three things the guest does with the two QEMU devices, each through the drivers' own device code.
// Results are NTSTATUS-like 32-bit values: 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dma_memory.h"

// Reads the panic device's capability byte as the panic driver does when it prepares its hardware.
uint32_t StepReadCapability(uint8_t* capability);

struct NoteReport {
    uint16_t selector;        // key of "etc/vmcoreinfo" found in the directory
    uint64_t notePa;          // physical address of the published note
    uint64_t debuggerData;    // value stored at offset 0x40 of the crash-dump header in the note
    const char* failedStep;   // on failure: the operation that failed
};

// Bytes of DMA memory that StepPublishNote lays the note, the entry and the DMA access record out in.
extern const size_t kNoteMemorySize;

// Finds "etc/vmcoreinfo", builds the note in `memory` and publishes it by DMA, as the note driver's
// device start does.
uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report);

// Registers the panic driver's bug-check callbacks as its D0 entry does; reports how many of each kind
// are registered afterwards.
void StepArmPanicCallbacks(size_t* bugCheckCallbacks, size_t* reasonCallbacks);

// Plays a bug check through the registered callbacks, with or without writing a dump.
void StepCrash(bool withDump);
