#include "port_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/io.h>

bool PortAccessGrant(char* why, size_t whySize)
{
    if (ioperm(kPanicPort, 1, 1) != 0) {
        snprintf(why, whySize, "ioperm(0x%x, 1): %s", kPanicPort, strerror(errno));
        return false;
    }
    if (ioperm(kCfgPortBase, kCfgPortCount, 1) != 0) {
        snprintf(why, whySize, "ioperm(0x%x, %u): %s", kCfgPortBase, kCfgPortCount, strerror(errno));
        return false;
    }
    return true;
}
