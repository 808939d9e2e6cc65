// What the guest program needs from the system it runs in as /init: /proc and /sys, and the kernel command line.
#pragma once

#include <cstddef>

// Mounts a file system of the kernel's own ("proc", "sysfs") on dir, creating the folder when the initramfs
// lacks it. On failure writes the reason into why.
bool BootMount(const char* type, const char* dir, char* why, size_t whySize);

// Finds "<key>=<value>" among the words of /proc/cmdline and copies the value into value.
// Returns false when the word is missing, /proc/cmdline cannot be read or the value does not fit.
bool BootCmdlineValue(const char* key, char* value, size_t valueSize);

// Sends this process's standard output and error to the console when the kernel left them closed.
void BootOpenConsole();

// Never returns: keeps the guest alive (the init process must not exit) so that the host can inspect it.
[[noreturn]] void BootIdleForever();
