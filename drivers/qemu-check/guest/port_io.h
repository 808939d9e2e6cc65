// Single x86 port instructions. Each one is also a compiler barrier: memory written before a port write
// (a DMA access record) is in memory when the device acts on the write, and memory read after a port
// access (the record's control field) is read afresh. x86 does not reorder port I/O with memory accesses.
#pragma once

#include <cstdint>

inline uint8_t PortIn8(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline uint16_t PortIn16(uint16_t port)
{
    uint16_t value;
    asm volatile("inw %w1, %w0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline uint32_t PortIn32(uint16_t port)
{
    uint32_t value;
    asm volatile("inl %w1, %0" : "=a"(value) : "Nd"(port) : "memory");
    return value;
}

inline void PortOut8(uint16_t port, uint8_t value)
{
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

inline void PortOut16(uint16_t port, uint16_t value)
{
    asm volatile("outw %w0, %w1" : : "a"(value), "Nd"(port) : "memory");
}

inline void PortOut32(uint16_t port, uint32_t value)
{
    asm volatile("outl %0, %w1" : : "a"(value), "Nd"(port) : "memory");
}
