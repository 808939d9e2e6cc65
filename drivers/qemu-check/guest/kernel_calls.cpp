// Kernel calls of the drivers' callbacks that only a Windows kernel can answer, played for the guest
// program: pool, I/O space mapping, the persistent thread state and the crash-dump header.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <ntddk.h>

namespace {

constexpr ULONG kDumpHeaderSize = 0x2000;
constexpr ULONG kGuestDebuggerDataOffset = 0x3000;    // where the played thread state puts the debugger data
constexpr ULONG kGuestDebuggerDataSize = 0x368;
constexpr ULONG kTriageDebuggerDataOffset = 0x2070;   // fields of the triage header after the dump header
constexpr ULONG kTriageDebuggerDataSize = 0x2074;

// The first fields of a 64-bit crash-dump header: "PAGE", "DU64", and the machine type at 0x30.
void WriteDumpHeaderStart(UCHAR* header)
{
    memcpy(header, "PAGEDU64", 8);
    const ULONG amd64 = 0x8664;
    memcpy(header + 0x30, &amd64, sizeof amd64);
}

} // namespace

extern "C" {

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    (void)PoolType;
    (void)Tag;
    return malloc(NumberOfBytes);
}

// A freed block is poisoned and never handed out again: a block allocated later has another address, so
// that a note naming the old one shows.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    (void)Tag;
    memset(P, 0xDD, malloc_usable_size(P));
}

// Device memory through /dev/mem, uncached (O_SYNC), the page around the range mapped.
PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect)
{
    if (Protect != (PAGE_READWRITE | PAGE_NOCACHE) || NumberOfBytes == 0) {
        return nullptr;
    }
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t start = static_cast<uint64_t>(PhysicalAddress.QuadPart);
    const uint64_t first = start & ~(page - 1);
    int fd = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    void* mapped = mmap(nullptr, start - first + NumberOfBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd,
                        static_cast<off_t>(first));
    close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<UCHAR*>(mapped) + (start - first);
}

VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t start = reinterpret_cast<uintptr_t>(BaseAddress);
    const uintptr_t first = start & ~(page - 1);
    munmap(reinterpret_cast<void*>(first), start - first + NumberOfBytes);
}

// A dump header, then a triage header naming a debugger data block (its "KDBG" owner tag and size).
ULONG KeCapturePersistentThreadState(PCONTEXT Context, PKTHREAD Thread, ULONG BugCheckCode,
                                     ULONG_PTR BugCheckParameter1, ULONG_PTR BugCheckParameter2,
                                     ULONG_PTR BugCheckParameter3, ULONG_PTR BugCheckParameter4, PVOID VirtualAddress)
{
    (void)Context;
    (void)Thread;
    (void)BugCheckParameter1;
    (void)BugCheckParameter2;
    (void)BugCheckParameter3;
    (void)BugCheckParameter4;
    auto* buffer = static_cast<UCHAR*>(VirtualAddress);
    WriteDumpHeaderStart(buffer);
    memcpy(buffer + 0x38, &BugCheckCode, sizeof BugCheckCode);
    memcpy(buffer + kTriageDebuggerDataOffset, &kGuestDebuggerDataOffset, sizeof kGuestDebuggerDataOffset);
    memcpy(buffer + kTriageDebuggerDataSize, &kGuestDebuggerDataSize, sizeof kGuestDebuggerDataSize);
    UCHAR* debuggerData = buffer + kGuestDebuggerDataOffset;
    memcpy(debuggerData + 0x10, "KDBG", 4);
    memcpy(debuggerData + 0x14, &kGuestDebuggerDataSize, sizeof kGuestDebuggerDataSize);
    return kGuestDebuggerDataOffset + kGuestDebuggerDataSize;
}

NTSTATUS KeInitializeCrashDumpHeader(ULONG DumpType, ULONG Flags, PVOID Buffer, ULONG BufferSize,
                                     PULONG BufferNeeded)
{
    (void)DumpType;
    (void)Flags;
    if (BufferNeeded != nullptr) {
        *BufferNeeded = kDumpHeaderSize;
    }
    if (BufferSize < kDumpHeaderSize) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    memset(Buffer, 0, kDumpHeaderSize);
    WriteDumpHeaderStart(static_cast<UCHAR*>(Buffer));
    return STATUS_SUCCESS;
}

} // extern "C"
