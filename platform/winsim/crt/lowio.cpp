// _setmode and _fileno: translation modes of the low-level descriptors.
#include <io.h>

#include "lowio_modes.h"
#include "text_streams.h"

#include <errno.h>
#include <stdio.h>

#include <atomic>

namespace {

constexpr int kTrackedDescriptors = 1024;
constexpr int kModeMask = _O_TEXT | _O_BINARY | _O_WTEXT | _O_U16TEXT | _O_U8TEXT;

// Every descriptor starts in text mode, as in the Microsoft run-time (0 stands for text).
std::atomic<int> g_modes[kTrackedDescriptors];

bool IsSingleMode(int mode)
{
    return mode != 0 && (mode & kModeMask) == mode && (mode & (mode - 1)) == 0;
}

}  // namespace

namespace winsim {

int DescriptorMode(int descriptor)
{
    if (descriptor < 0 || descriptor >= kTrackedDescriptors) {
        return _O_TEXT;
    }
    int mode = g_modes[descriptor].load();
    return mode != 0 ? mode : _O_TEXT;
}

void SetDescriptorMode(int descriptor, int mode)
{
    if (descriptor >= 0 && descriptor < kTrackedDescriptors) {
        g_modes[descriptor].store(mode);
    }
}

}  // namespace winsim

extern "C" int _setmode(int fd, int mode)
{
    if (fd < 0 || fd >= kTrackedDescriptors || !IsSingleMode(mode)) {
        errno = EINVAL;
        return -1;
    }
    int previous = winsim::DescriptorMode(fd);
    g_modes[fd].store(mode);
    return previous;
}

extern "C" int _fileno(FILE* stream)
{
    int descriptor = winsim::TextStreamDescriptor(stream);
    return descriptor >= 0 ? descriptor : fileno(stream);
}
