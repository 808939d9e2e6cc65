// What the guest does with the two QEMU devices, each through the drivers' own callbacks and device code.
// Results are NTSTATUS values as unsigned 32-bit numbers: 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dma_memory.h"

// Runs the panic driver's prepare hardware for the device's port; reports the capability byte it read.
uint32_t StepReadCapability(uint8_t* capability);

struct NoteReport {
    uint16_t selector;        // key of "etc/vmcoreinfo" found in the directory
    uint64_t notePa;          // physical address of the published note
    uint64_t debuggerData;    // address of the driver's debugger-data copy, which the note's header names
    const char* failedStep;   // on failure: the operation that failed
};

// Bytes of DMA memory that StepPublishNote lays the note, the entry and the DMA access record out in.
extern const size_t kNoteMemorySize;

// Runs the note driver's prepare hardware and D0 entry with `memory` as its common buffer: they find
// "etc/vmcoreinfo", build the note and publish it by DMA.
uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report);

// Runs the panic driver's D0 entry, which registers its bug-check callbacks; reports how many of each kind
// are registered afterwards.
void StepArmPanicCallbacks(size_t* bugCheckCallbacks, size_t* reasonCallbacks);

// Plays a bug check through the registered callbacks, with or without writing a dump.
void StepCrash(bool withDump);
