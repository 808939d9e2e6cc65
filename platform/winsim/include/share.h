// The sharing modes of the C run-time's _fsopen and _sopen.
#pragma once

#define _SH_DENYRW 0x10  // no other open
#define _SH_DENYWR 0x20  // others may read
#define _SH_DENYRD 0x30  // others may write
#define _SH_DENYNO 0x40  // others may read and write
#define _SH_SECURE 0x80  // others may read while this open only reads
