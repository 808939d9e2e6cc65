/* The kernel's driver interface as the stand-in provides it. */
#ifndef KMSIM_NTDDK_H
#define KMSIM_NTDDK_H

#include <kmsim/nt_types.h>
#include <kmsim/nt_status.h>
#include <kmsim/hw_access.h>
#include <kmsim/kernel.h>

#endif
