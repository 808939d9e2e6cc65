// Custom device events of volumes and media, delivered as DBT_CUSTOMEVENT with a DEV_BROADCAST_HANDLE.
#pragma once

#include <windef.h>

// Each translation unit has its own copy here, so no <initguid.h> is needed (the Windows headers need it in one).
static const GUID GUID_IO_MEDIA_ARRIVAL =
    {0xd07433c0, 0xa98e, 0x11d2, {0x91, 0x7a, 0x00, 0xa0, 0xc9, 0x06, 0x8f, 0xf3}};
static const GUID GUID_IO_MEDIA_REMOVAL =
    {0xd07433c1, 0xa98e, 0x11d2, {0x91, 0x7a, 0x00, 0xa0, 0xc9, 0x06, 0x8f, 0xf3}};
