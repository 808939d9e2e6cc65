// Microsoft C run-time low-level I/O names for the Linux build.
#pragma once

#include <fcntl.h>

#ifdef __cplusplus
extern "C" {
#endif

int _setmode(int fd, int mode);
int _fileno(FILE* stream);

#ifdef __cplusplus
}
#endif
