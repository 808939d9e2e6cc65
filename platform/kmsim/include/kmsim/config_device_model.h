// Model of QEMU's firmware configuration device in its x86 I/O-port form with the DMA interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kmsim {

struct ConfigDeviceFile {
    std::array<char, 56> name{};    // as in the directory: NUL-padded, or 56 characters without a NUL
    uint32_t size = 0;              // size announced in the directory
    uint16_t select = 0;
    bool writable = false;          // takes DMA writes
    std::vector<uint8_t> data;      // content (size bytes)
};

struct ConfigDeviceTransfer {
    uint64_t recordAddress = 0;
    uint32_t control = 0;           // as the driver wrote it
    uint32_t length = 0;
    uint64_t address = 0;
    uint16_t key = 0;               // item selected when the transfer ran
    bool failed = false;
    bool recordFenced = false;      // the record was already as the device read it at the last memory barrier
    std::vector<uint8_t> written;   // bytes a write transfer stored into the item
};

// A write to a DMA address register, or a memory barrier (no port).
struct ConfigDeviceDmaAccess {
    bool barrier = false;
    uint16_t port = 0;
    unsigned width = 0;             // bytes
    uint32_t value = 0;
};

struct ConfigDeviceModel {
    // Configuration.
    uint16_t base = 0x510;
    std::array<uint8_t, 4> signature{{'Q', 'E', 'M', 'U'}};
    uint32_t features = 0x3;                      // bit 0 traditional interface, bit 1 DMA
    std::array<uint8_t, 8> dmaSignature{{'Q', 'E', 'M', 'U', ' ', 'C', 'F', 'G'}};
    std::vector<ConfigDeviceFile> files;                 // the file directory, in order
    std::optional<uint32_t> directoryCount;       // announced count instead of files.size()
    bool failNextTransfer = false;                // the next DMA transfer ends with the error bit
    bool successLeavesSelector = false;           // a good transfer leaves key << 16 in the control field

    // Observation.
    std::vector<ConfigDeviceTransfer> transfers;
    std::vector<ConfigDeviceDmaAccess> dmaAccesses;      // DMA address register writes and barriers, in order
    size_t directoryBytesRead = 0;                // data bytes read from the directory since its last selection

    // A device like QEMU's: a few files and a 16-byte writable "etc/vmcoreinfo".
    void Reset();
    // Appends a file with the next free selector; name is copied into the 56-byte field as it is.
    ConfigDeviceFile &AddFile(const std::string &name, uint32_t size, bool writable = false);
    ConfigDeviceFile *Find(const std::string &name);
    // The content of the "etc/vmcoreinfo" item (empty when there is none).
    std::vector<uint8_t> Vmcoreinfo();

    // Port access from the bus.
    bool Claims(uint16_t port) const;
    uint32_t Read(uint16_t port, unsigned width);
    void Write(uint16_t port, unsigned width, uint32_t value);
    // A memory barrier: what memory holds now is what the device may read from now on.
    void Barrier();

private:
    uint16_t selected_ = 0;
    size_t offset_ = 0;
    std::array<uint8_t, 8> dmaAddress_{};
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> fenced_;   // DMA memory at the last barrier, by bus address
    std::vector<uint8_t> ItemBytes(uint16_t key) const;
    ConfigDeviceFile *FileBySelect(uint16_t key);
    // True when length bytes at a bus address were the same at the last barrier.
    bool Fenced(uint64_t address, const uint8_t *bytes, size_t length) const;
    void RunTransfer();
};

} // namespace kmsim
