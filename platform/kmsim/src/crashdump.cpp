// The crash-dump header and the persistent thread state with the kernel debugger data.
#include "machine.h"

#include <cstring>

using namespace kmsim;
using namespace kmsim::detail;

namespace {

constexpr ULONG kDumpHeaderSize = 0x2000;
constexpr ULONG kTriageOffsetField = 0x2070;
constexpr ULONG kTriageSizeField = 0x2074;
constexpr ULONG64 kKdDebuggerDataBlock = 0xFFFFF80012345670ULL;

void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

// A 64-bit dump header: unused space reads "PAGE", then the fields the kernel fills in.
void FillDumpHeader(uint8_t *header, ULONG dumpType)
{
    for (ULONG i = 0; i < kDumpHeaderSize; i += 4) {
        std::memcpy(header + i, "PAGE", 4);
    }
    std::memcpy(header + 0x04, "DU64", 4);
    Put32(header + 0x08, 0xF);              // MajorVersion: free build
    Put32(header + 0x0C, 19041);            // MinorVersion: build number
    Put64(header + 0x10, 0x1AD000);         // DirectoryTableBase
    Put64(header + 0x18, 0xFFFFFA8000000000ULL);
    Put64(header + 0x20, 0xFFFFF80012000000ULL);
    Put64(header + 0x28, 0xFFFFF80012000100ULL);
    Put32(header + 0x30, 0x8664);           // MachineImageType
    Put32(header + 0x34, 1);                // NumberProcessors
    Put32(header + 0x38, 0);                // BugCheckCode
    Put32(header + 0x3C, 0);
    for (int i = 0; i < 4; i++) {
        Put64(header + 0x40 + 8 * i, 0);    // BugCheckParameter1..4
    }
    Put64(header + 0x80, kKdDebuggerDataBlock);
    Put32(header + 0xF98, dumpType);        // DumpType
}

} // namespace

extern "C" NTSTATUS KeInitializeCrashDumpHeader(ULONG DumpType, ULONG Flags, PVOID Buffer, ULONG BufferSize,
                                                PULONG BufferNeeded)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    M().crashDumpHeaderCalls++;
    if (BufferNeeded != nullptr) {
        *BufferNeeded = kDumpHeaderSize;
    }
    if (DumpType != DUMP_TYPE_FULL && DumpType != DUMP_TYPE_SUMMARY) {
        return STATUS_INVALID_PARAMETER;
    }
    if (Flags != 0 || Buffer == nullptr || BufferSize < kDumpHeaderSize) {
        return STATUS_INVALID_PARAMETER_4;
    }
    if (TakeFault(Fault::CrashDumpHeader, &status)) {
        return status;
    }
    FillDumpHeader(static_cast<uint8_t *>(Buffer), DumpType);
    return STATUS_SUCCESS;
}

extern "C" ULONG KeCapturePersistentThreadState(PCONTEXT Context, PKTHREAD, ULONG BugCheckCode, ULONG_PTR,
                                                ULONG_PTR, ULONG_PTR, ULONG_PTR, PVOID VirtualAddress)
{
    // The kernel writes up to 0x40000 bytes: the caller's buffer must hold them.
    constexpr size_t kCaptureSize = 0x40000;
    auto block = M().pool.find(VirtualAddress);
    if (block == M().pool.end() || block->second.size < kCaptureSize) {
        KernelError("persistent thread state captured into a buffer smaller than 0x40000 bytes");
        return 0;
    }
    auto *buffer = static_cast<uint8_t *>(VirtualAddress);
    FillDumpHeader(buffer, DUMP_TYPE_FULL);
    Put32(buffer + 0x38, BugCheckCode);
    Context->Rip = 0xFFFFF80012001000ULL;

    uint32_t offset = M().debuggerDataOffset;
    uint32_t size = M().debuggerDataSize;
    Put32(buffer + kTriageOffsetField, offset);
    Put32(buffer + kTriageSizeField, size);
    // The debugger data: a recognisable pattern behind its header (OwnerTag "KDBG", Size).
    for (uint64_t i = 0; i < size && uint64_t(offset) + i < kCaptureSize; i++) {
        buffer[offset + i] = uint8_t(i * 7 + 1);
    }
    if (size >= 0x18 && uint64_t(offset) + 0x18 <= kCaptureSize) {
        std::memcpy(buffer + offset + 0x10, "KDBG", 4);
        Put32(buffer + offset + 0x14, size);
    }
    return kCaptureSize;
}

namespace kmsim {

void SetDebuggerDataLocation(uint32_t offset, uint32_t size)
{
    M().debuggerDataOffset = offset;
    M().debuggerDataSize = size;
}

int CrashDumpHeaderCalls()
{
    return M().crashDumpHeaderCalls;
}

void SetNextLogicalAddress(uint64_t address)
{
    M().nextLogical = address;
}

} // namespace kmsim
