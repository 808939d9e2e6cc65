// The system's <fcntl.h> plus the Microsoft C run-time's translation-mode flags.
#pragma once

#include_next <fcntl.h>
#include <stdio.h>

#define _O_TEXT 0x4000
#define _O_BINARY 0x8000
#define _O_WTEXT 0x10000
#define _O_U16TEXT 0x20000
#define _O_U8TEXT 0x40000
