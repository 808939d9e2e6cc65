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

NTSTATUS CfgReadSignature(ULONG64 IoBase);
NTSTATUS CfgCheckFeatures(ULONG64 IoBase, ULONG RequiredBits);
NTSTATUS CfgCheckDmaSignature(ULONG64 IoBase);
ULONG CfgReadFileCount(ULONG64 IoBase);
NTSTATUS CfgFindFile(ULONG64 IoBase, PCSTR Name, USHORT *Selector, ULONG ExpectedSize);
NTSTATUS CfgDmaWrite(ULONG64 IoBase, ULONG64 DataAddress, USHORT Selector, ULONG Length,
                     PFW_CFG_DMA_ACCESS Access, ULONG64 AccessAddress);

EXTERN_C_END

#endif
