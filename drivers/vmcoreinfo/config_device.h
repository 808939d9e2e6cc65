/* Register-level access to the firmware configuration device (x86 I/O-port form with DMA). */
#ifndef DUMPNOTE_CONFIG_DEVICE_H
#define DUMPNOTE_CONFIG_DEVICE_H

#include <ntddk.h>

/* Register offsets from the I/O base. */
#define FW_CFG_PORT_SELECTOR 0x00
#define FW_CFG_PORT_DATA     0x01
#define FW_CFG_PORT_DMA_HIGH 0x04
#define FW_CFG_PORT_DMA_LOW  0x08

/* Item keys. */
#define FW_CFG_KEY_SIGNATURE 0x0000
#define FW_CFG_KEY_ID        0x0001
#define FW_CFG_KEY_FILE_DIR  0x0019

/* Feature word bits. */
#define FW_CFG_FEATURE_TRADITIONAL 0x01
#define FW_CFG_FEATURE_DMA         0x02

/* "QEMU" read as one little-endian 32-bit value; "QEMU CFG" as the two DMA register reads. */
#define FW_CFG_SIGNATURE          0x554D4551UL
#define FW_CFG_DMA_SIGNATURE_HIGH 0x554D4551UL
#define FW_CFG_DMA_SIGNATURE_LOW  0x47464320UL

/* DMA access control flags. */
#define FW_CFG_DMA_CTL_ERROR  0x01
#define FW_CFG_DMA_CTL_READ   0x02
#define FW_CFG_DMA_CTL_SKIP   0x04
#define FW_CFG_DMA_CTL_SELECT 0x08
#define FW_CFG_DMA_CTL_WRITE  0x10

#define FW_CFG_MAX_FILE_PATH 56
#define FW_CFG_MAX_FILE_COUNT 0xFFFF

/* One directory entry as the data register delivers it (fields big-endian). */
typedef struct _FW_CFG_FILE {
    ULONG Size;
    USHORT Select;
    USHORT Reserved;
    CHAR Name[FW_CFG_MAX_FILE_PATH];
} FW_CFG_FILE, *PFW_CFG_FILE;

/* DMA access record in memory the device reaches by bus address (fields big-endian). */
typedef struct _FW_CFG_DMA_ACCESS {
    ULONG Control;
    ULONG Length;
    ULONG64 Address;
} FW_CFG_DMA_ACCESS, *PFW_CFG_DMA_ACCESS;

EXTERN_C_START

/* The selector and data registers are one state machine: callers serialize these (Plug and Play callbacks). */
_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CfgReadSignature(_In_ ULONG64 IoBase);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CfgCheckFeatures(_In_ ULONG64 IoBase, _In_ ULONG RequiredBits);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CfgCheckDmaSignature(_In_ ULONG64 IoBase);

/* Leaves the data register at the first directory entry. */
_IRQL_requires_max_(PASSIVE_LEVEL)
ULONG CfgReadFileCount(_In_ ULONG64 IoBase);

_IRQL_requires_max_(PASSIVE_LEVEL)
_Success_(NT_SUCCESS(return))
NTSTATUS CfgFindFile(_In_ ULONG64 IoBase, _In_z_ PCSTR Name, _Out_ USHORT *Selector, _In_ ULONG ExpectedSize);

/* Access and the data must lie in memory the device reaches at AccessAddress and DataAddress. */
_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CfgDmaWrite(_In_ ULONG64 IoBase, _In_ ULONG64 DataAddress, _In_ USHORT Selector, _In_ ULONG Length,
                     _Inout_ PFW_CFG_DMA_ACCESS Access, _In_ ULONG64 AccessAddress);

EXTERN_C_END

#endif
