// The firmware configuration device: selector, data and DMA registers, file directory, DMA transfers.
#include <kmsim/config_device_model.h>

#include <algorithm>
#include <cstring>

#include "machine.h"

namespace kmsim {

namespace {

constexpr uint16_t kKeySignature = 0x0000;
constexpr uint16_t kKeyId = 0x0001;
constexpr uint16_t kKeyFileDir = 0x0019;
constexpr uint16_t kFirstFileKey = 0x0020;
constexpr uint32_t kCtlError = 0x01, kCtlRead = 0x02, kCtlSkip = 0x04, kCtlSelect = 0x08, kCtlWrite = 0x10;

void PutBe32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

uint32_t GetBe32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void SetBe32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

} // namespace

void ConfigDeviceModel::Reset()
{
    *this = ConfigDeviceModel();
    AddFile("etc/boot-fail-wait", 4);
    AddFile("etc/e820", 40);
    AddFile("etc/smbios/smbios-tables", 300);
    AddFile("etc/vmcoreinfo", 16, true);
    AddFile("genroms/linuxboot_dma.bin", 1536);
}

ConfigDeviceFile &ConfigDeviceModel::AddFile(const std::string &name, uint32_t size, bool writable)
{
    ConfigDeviceFile file;
    std::memcpy(file.name.data(), name.data(), std::min(name.size(), file.name.size()));
    file.size = size;
    file.select = uint16_t(kFirstFileKey + files.size());
    file.writable = writable;
    file.data.assign(size, 0);
    files.push_back(file);
    return files.back();
}

ConfigDeviceFile *ConfigDeviceModel::Find(const std::string &name)
{
    for (auto &file : files) {
        if (std::string(file.name.data(), strnlen(file.name.data(), file.name.size())) == name) {
            return &file;
        }
    }
    return nullptr;
}

std::vector<uint8_t> ConfigDeviceModel::Vmcoreinfo()
{
    ConfigDeviceFile *file = Find("etc/vmcoreinfo");
    return file ? file->data : std::vector<uint8_t>();
}

ConfigDeviceFile *ConfigDeviceModel::FileBySelect(uint16_t key)
{
    for (auto &file : files) {
        if (file.select == key) {
            return &file;
        }
    }
    return nullptr;
}

std::vector<uint8_t> ConfigDeviceModel::ItemBytes(uint16_t key) const
{
    std::vector<uint8_t> bytes;
    if (key == kKeySignature) {
        bytes.assign(signature.begin(), signature.end());
    } else if (key == kKeyId) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(uint8_t(features >> shift));
        }
    } else if (key == kKeyFileDir) {
        PutBe32(bytes, directoryCount.value_or(uint32_t(files.size())));
        for (const auto &file : files) {
            PutBe32(bytes, file.size);
            bytes.push_back(uint8_t(file.select >> 8));
            bytes.push_back(uint8_t(file.select));
            bytes.push_back(0);
            bytes.push_back(0);
            bytes.insert(bytes.end(), file.name.begin(), file.name.end());
        }
    } else {
        for (const auto &file : files) {
            if (file.select == key) {
                bytes = file.data;
            }
        }
    }
    return bytes;
}

bool ConfigDeviceModel::Claims(uint16_t port) const
{
    return port >= base && port < base + 12;
}

uint32_t ConfigDeviceModel::Read(uint16_t port, unsigned width)
{
    unsigned offset = port - base;
    if (offset == 1) {
        // The data register moves on by one byte per read and yields 0 past the item's end.
        std::vector<uint8_t> item = ItemBytes(selected_);
        uint8_t value = offset_ < item.size() ? item[offset_] : 0;
        offset_++;
        if (selected_ == kKeyFileDir) {
            directoryBytesRead++;
        }
        return value;
    }
    if ((offset == 4 || offset == 8) && width == 4) {
        const uint8_t *half = dmaSignature.data() + (offset - 4);
        return uint32_t(half[0]) | uint32_t(half[1]) << 8 | uint32_t(half[2]) << 16 | uint32_t(half[3]) << 24;
    }
    return 0;
}

void ConfigDeviceModel::Write(uint16_t port, unsigned width, uint32_t value)
{
    unsigned offset = port - base;
    if (offset == 0 && width == 2) {
        selected_ = uint16_t(value);
        offset_ = 0;
        if (selected_ == kKeyFileDir) {
            directoryBytesRead = 0;
        }
        return;
    }
    if ((offset == 4 || offset == 8) && width == 4) {
        dmaAccesses.push_back({false, port, width, value});
        // The port carries the value's bytes in memory order into the big-endian address register.
        for (unsigned i = 0; i < 4; i++) {
            dmaAddress_[offset - 4 + i] = uint8_t(value >> (8 * i));
        }
        if (offset == 8) {
            RunTransfer();
            dmaAddress_.fill(0); // the register reads 0 after an operation
        }
    }
}

void ConfigDeviceModel::Barrier()
{
    dmaAccesses.push_back({true, 0, 0, 0});
    fenced_ = detail::DmaMemoryImage();
}

bool ConfigDeviceModel::Fenced(uint64_t address, const uint8_t *bytes, size_t length) const
{
    for (const auto &[start, image] : fenced_) {
        if (address >= start && length <= image.size() && address - start <= image.size() - length) {
            return std::equal(bytes, bytes + length, image.begin() + (address - start));
        }
    }
    return false;
}

void ConfigDeviceModel::RunTransfer()
{
    uint64_t recordAddress = 0;
    for (uint8_t byte : dmaAddress_) {
        recordAddress = recordAddress << 8 | byte;
    }
    auto *record = static_cast<uint8_t *>(detail::BusToVirtual(recordAddress, 16));
    if (record == nullptr) {
        detail::KernelError("firmware configuration DMA record outside DMA memory");
        return;
    }
    ConfigDeviceTransfer transfer;
    transfer.recordAddress = recordAddress;
    transfer.control = GetBe32(record);
    transfer.length = GetBe32(record + 4);
    transfer.address = uint64_t(GetBe32(record + 8)) << 32 | GetBe32(record + 12);
    transfer.recordFenced = Fenced(recordAddress, record, 16);

    bool ok = !failNextTransfer;
    failNextTransfer = false;
    if (ok && (transfer.control & kCtlSelect)) {
        selected_ = uint16_t(transfer.control >> 16);
        offset_ = 0;
    }
    transfer.key = selected_;
    if (ok && (transfer.control & kCtlWrite)) {
        ConfigDeviceFile *file = FileBySelect(selected_);
        auto *data = static_cast<uint8_t *>(detail::BusToVirtual(transfer.address, transfer.length));
        ok = file != nullptr && file->writable && data != nullptr && offset_ + transfer.length <= file->data.size();
        if (ok) {
            std::copy(data, data + transfer.length, file->data.begin() + offset_);
            transfer.written.assign(data, data + transfer.length);
            offset_ += transfer.length;
        }
    } else if (ok && (transfer.control & kCtlRead)) {
        std::vector<uint8_t> item = ItemBytes(selected_);
        auto *data = static_cast<uint8_t *>(detail::BusToVirtual(transfer.address, transfer.length));
        ok = data != nullptr;
        for (uint32_t i = 0; ok && i < transfer.length; i++, offset_++) {
            data[i] = offset_ < item.size() ? item[offset_] : 0;
        }
    } else if (ok && (transfer.control & kCtlSkip)) {
        offset_ += transfer.length;
    }
    transfer.failed = !ok;
    SetBe32(record, !ok ? kCtlError : successLeavesSelector ? uint32_t(selected_) << 16 : 0);
    transfers.push_back(transfer);
}

} // namespace kmsim
