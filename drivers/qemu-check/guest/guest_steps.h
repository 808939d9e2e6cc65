// What the guest does with the two QEMU devices, each through the drivers' own callbacks and device code.
// Results are NTSTATUS values as unsigned 32-bit numbers: 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dma_memory.h"

enum class PanicForm { Port, Memory };

// Finds the panic device in the form asked for: the ISA device's port, or the PCI device's memory BAR, which
// becomes the panic driver's resource list. On failure writes the reason into why and returns false.
bool StepFindPanicDevice(PanicForm form, char* why, size_t whySize);

// Runs the panic driver's prepare hardware for the device's resource; reports the capability byte it read.
uint32_t StepReadCapability(uint8_t* capability);

// Runs the panic driver's release hardware, then its prepare hardware again; reports the capability byte.
uint32_t StepRestartPanic(uint8_t* capability);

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

// Runs the note driver's D0 entry with another item key than that of "etc/vmcoreinfo", one the device refuses
// to write; returns D0 entry's status. The driver's own key is restored afterwards.
uint32_t StepPublishToItem(uint16_t key);

struct ReleaseReport {
    uint64_t headerDebuggerData;   // what the note's crash-dump header names after the release
    uint16_t entryGuestFormat;     // the "etc/vmcoreinfo" entry as the device holds it after the release
    uint32_t entrySize;
    uint64_t entryAddress;
};

// Runs the note driver's release hardware; reports what the note and the device hold afterwards.
uint32_t StepReleaseNote(ReleaseReport* report);

// Runs the note driver's prepare hardware and D0 entry again after a release: a restart.
uint32_t StepRepublishNote(NoteReport* report);

// Runs the panic driver's D0 entry, which registers its bug-check callbacks; reports how many of each kind
// are registered afterwards.
void StepArmPanicCallbacks(size_t* bugCheckCallbacks, size_t* reasonCallbacks);

// Plays a bug check through the registered callbacks, with or without writing a dump.
void StepCrash(bool withDump);
