#include "pci_lookup.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <dirent.h>

namespace {

constexpr char kDevices[] = "/sys/bus/pci/devices";
constexpr uint64_t kResourceMemory = 0x200;   // IORESOURCE_MEM in a line of the "resource" file

bool ReadNumber(const char* device, const char* attribute, unsigned long* value)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s/%s", kDevices, device, attribute);
    FILE* f = fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    bool read = fscanf(f, "%lx", value) == 1;
    fclose(f);
    return read;
}

// The first line of the device's "resource" file that describes memory: "start end flags", in hexadecimal.
bool FirstMemoryResource(const char* device, uint64_t* start, uint64_t* length)
{
    char path[256];
    snprintf(path, sizeof path, "%s/%s/resource", kDevices, device);
    FILE* f = fopen(path, "re");
    if (f == nullptr) {
        return false;
    }
    uint64_t first = 0, last = 0, flags = 0;
    bool found = false;
    while (!found && fscanf(f, "%" SCNx64 " %" SCNx64 " %" SCNx64, &first, &last, &flags) == 3) {
        found = (flags & kResourceMemory) != 0 && last >= first;
    }
    fclose(f);
    if (found) {
        *start = first;
        *length = last - first + 1;
    }
    return found;
}

} // namespace

bool PciFindMemoryBar(uint16_t vendor, uint16_t device, uint64_t* start, uint64_t* length, char* why,
                      size_t whySize)
{
    DIR* dir = opendir(kDevices);
    if (dir == nullptr) {
        snprintf(why, whySize, "open %s: %s", kDevices, strerror(errno));
        return false;
    }
    snprintf(why, whySize, "no PCI device %04x:%04x with a memory BAR", vendor, device);
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        unsigned long v = 0, d = 0;
        if (entry->d_name[0] != '.' && ReadNumber(entry->d_name, "vendor", &v) &&
            ReadNumber(entry->d_name, "device", &d) && v == vendor && d == device &&
            FirstMemoryResource(entry->d_name, start, length)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}
