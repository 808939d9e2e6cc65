// The few framework objects that the drivers' Plug and Play and power callbacks touch, for the guest
// program: a device with its context, and a resource list of I/O-port and memory resources.
#pragma once

#include <ntddk.h>
#include <wdf.h>

struct GuestDevice {
    PVOID context;         // what WdfObjectGetTypedContext answers for the device
};

struct GuestResourceList {
    ULONG count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR descriptors[4];
};

WDFDEVICE GuestDeviceHandle(GuestDevice* device);
WDFCMRESLIST GuestResourceListHandle(GuestResourceList* list);

// Appends an I/O-space port resource (the translated form of an ACPI I/O range). False when the list is full.
bool GuestAddPortResource(GuestResourceList* list, USHORT start, ULONG length);

// Appends a memory resource (the translated form of a PCI memory BAR). False when the list is full.
bool GuestAddMemoryResource(GuestResourceList* list, ULONG64 start, ULONG length);
