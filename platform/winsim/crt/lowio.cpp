// _setmode and _fileno: translation modes of the low-level descriptors.
#include <io.h>

#include <errno.h>
#include <stdio.h>

namespace {

constexpr int kTrackedDescriptors = 1024;
constexpr int kModeMask = _O_TEXT | _O_BINARY | _O_WTEXT | _O_U16TEXT | _O_U8TEXT;

// Every descriptor starts in text mode, as in the Microsoft run-time.
int g_modes[kTrackedDescriptors];

bool IsSingleMode(int mode)
{
    return mode != 0 && (mode & kModeMask) == mode && (mode & (mode - 1)) == 0;
}

}  // namespace

extern "C" int _setmode(int fd, int mode)
{
    if (fd < 0 || fd >= kTrackedDescriptors || !IsSingleMode(mode)) {
        errno = EINVAL;
        return -1;
    }
    int previous = g_modes[fd] != 0 ? g_modes[fd] : _O_TEXT;
    g_modes[fd] = mode;
    return previous;
}

extern "C" int _fileno(FILE* stream)
{
    return fileno(stream);
}
