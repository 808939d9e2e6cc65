// fopen_s, _wfopen_s, _wfopen and _fsopen over the path mapping, with Windows text mode.
#include "text_streams.h"

#include "core/failure_injection.h"
#include "kernel32/code_pages.h"
#include "kernel32/errno_mapping.h"
#include "kernel32/file_attributes.h"
#include "kernel32/file_security.h"
#include "ntdll/path_mapping.h"
#include "lowio_modes.h"

#include <fcntl.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>

namespace winsim {
namespace {

// Marks the end of data in a text-mode read.
constexpr char kCtrlZ = 0x1A;

// State behind one stream; owned by the FILE and deleted in CookieClose.
struct StreamCookie {
    int descriptor;
    bool holding;        // a byte read ahead after a CR that was not followed by LF
    char held;
    bool ended;          // a Ctrl-Z was read in text mode: no more data until a seek
    FILE* stream;
    std::string name;    // the Windows path it was opened by
};

// Maps each stream opened here to its descriptor, for _fileno.
struct StreamRegistry {
    std::mutex lock;
    std::unordered_map<FILE*, int> descriptors;
};

StreamRegistry& Registry()
{
    // Never deleted, so a stream closed while the process exits still finds the mutex and the map.
    static StreamRegistry* registry = new StreamRegistry;
    return *registry;
}

// Asked on every read and write, so a mode set by _setmode applies from the next call on.
bool InTextMode(const StreamCookie* cookie)
{
    return DescriptorMode(cookie->descriptor) == _O_TEXT;
}

ssize_t ReadRaw(int descriptor, char* buffer, size_t size)
{
    ssize_t count;
    do {
        // Retries reads cut short by a signal.
        count = read(descriptor, buffer, size);
    } while (count < 0 && errno == EINTR);
    return count;
}

// Turns CR LF into LF and stops at Ctrl-Z, in place; a CR at the end looks at the next byte of the file.
size_t TranslateRead(StreamCookie* cookie, char* buffer, size_t count)
{
    size_t out = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = buffer[i];
        // Everything after a Ctrl-Z is dropped, and later reads return end of file until a seek
        // clears ended.
        if (c == kCtrlZ) {
            cookie->ended = true;
            break;
        }
        if (c != '\r') {
            buffer[out++] = c;
        } else if (i + 1 < count) {
            // Inside the buffer: "a\r\nb" becomes "a\nb" and "a\rb" stays as it is.
            buffer[out++] = buffer[i + 1] == '\n' ? buffer[++i] : '\r';
        } else {
            char next;
            // A CR that ends the buffer reads one more byte: an LF makes it LF, any other byte is
            // held for the next read and the CR is kept; at end of file the CR is kept.
            if (ReadRaw(cookie->descriptor, &next, 1) == 1) {
                if (next == '\n') {
                    buffer[out++] = '\n';
                    continue;
                }
                cookie->holding = true;
                cookie->held = next;
            }
            buffer[out++] = '\r';
        }
    }
    return out;
}

ssize_t CookieRead(void* context, char* buffer, size_t size)
{
    StreamCookie* cookie = static_cast<StreamCookie*>(context);
    bool text = InTextMode(cookie);
    for (;;) {
        // Checked before reading so that nothing past a Ctrl-Z is handed out.
        if (text && cookie->ended) {
            return 0;
        }
        size_t count = 0;
        // The byte read ahead after a lone CR goes first and is translated with the rest.
        if (cookie->holding && size > 0) {
            buffer[count++] = cookie->held;
            cookie->holding = false;
        }
        ssize_t read_count = size > count ? ReadRaw(cookie->descriptor, buffer + count, size - count) : 0;
        // An error is reported only when no held byte is in the buffer; with one, that byte is
        // returned and the error shows on a later call.
        if (read_count < 0 && count == 0) {
            return -1;
        }
        count += read_count > 0 ? static_cast<size_t>(read_count) : 0;
        if (!text) {
            return static_cast<ssize_t>(count);
        }
        size_t produced = TranslateRead(cookie, buffer, count);
        // Returning 0 would mean end of file to stdio, so the loop reads again only when data came
        // in, nothing was produced and no Ctrl-Z was met.
        if (produced > 0 || count == 0 || cookie->ended) {
            return static_cast<ssize_t>(produced);
        }
    }
}

bool WriteAll(int descriptor, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t count = write(descriptor, data, size);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 counts as a failure rather than looping forever.
        if (count <= 0) {
            return false;
        }
        data += count;
        size -= static_cast<size_t>(count);
    }
    return true;
}

ssize_t CookieWrite(void* context, const char* buffer, size_t size)
{
    StreamCookie* cookie = static_cast<StreamCookie*>(context);
    // The run-time writes a stream's buffered data through WriteFile (a full disk shows here, often at fclose).
    if (FailureInjected("WriteFile", cookie->name)) {
        // The failure rule sets the last error; errno follows it.
        errno = ErrnoFromWin32Error(GetLastError());
        return -1;
    }
    // Binary mode writes the bytes unchanged.
    if (!InTextMode(cookie)) {
        return WriteAll(cookie->descriptor, buffer, size) ? static_cast<ssize_t>(size) : 0;
    }
    char translated[8192];
    size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        // A "\n" adds two bytes, so the buffer is flushed while two bytes of room remain.
        if (used + 2 > sizeof translated) {
            if (!WriteAll(cookie->descriptor, translated, used)) {
                return 0;
            }
            used = 0;
        }
        if (buffer[i] == '\n') {
            translated[used++] = '\r';
        }
        translated[used++] = buffer[i];
    }
    // Success reports size, the count stdio handed over, not the translated count, which is larger
    // by one per LF.
    return WriteAll(cookie->descriptor, translated, used) ? static_cast<ssize_t>(size) : 0;
}

int CookieSeek(void* context, off64_t* offset, int whence)
{
    StreamCookie* cookie = static_cast<StreamCookie*>(context);
    off64_t distance = *offset;
    // Example: the descriptor stands at 11 with one byte held, so asking for the current position
    // (offset 0) gives 10.
    if (whence == SEEK_CUR && cookie->holding) {
        distance -= 1;  // the byte read ahead has not been handed out yet
    }
    off64_t position = lseek64(cookie->descriptor, distance, whence);
    if (position < 0) {
        return -1;
    }
    // A seek drops the held byte and the Ctrl-Z end, so reading goes on at the new position.
    cookie->holding = false;
    cookie->ended = false;
    *offset = position;
    return 0;
}

int CookieClose(void* context)
{
    StreamCookie* cookie = static_cast<StreamCookie*>(context);
    {
        StreamRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Removed before the descriptor is closed, so _fileno never returns a descriptor number
        // this stream no longer owns.
        registry.descriptors.erase(cookie->stream);
    }
    int result = close(cookie->descriptor);
    delete cookie;
    return result;
}

struct OpenMode {
    char kind;  // 'r', 'w' or 'a'
    bool update;
    bool binary;
    bool exclusive;
};

bool ParseMode(const char* mode, OpenMode* parsed)
{
    *parsed = OpenMode{mode[0], false, false, false};
    if (parsed->kind != 'r' && parsed->kind != 'w' && parsed->kind != 'a') {
        return false;
    }
    bool text = false;
    for (const char* at = mode + 1; *at != '\0'; ++at) {
        switch (*at) {
        case '+':
            parsed->update = true;
            break;
        case 'b':
            parsed->binary = true;
            break;
        case 't':
            text = true;
            break;
        case 'x':
            // 'x' is taken only with 'w': "wx+" parses, "rx" and "ax" do not.
            parsed->exclusive = parsed->kind == 'w';
            if (!parsed->exclusive) {
                return false;
            }
            break;
        // The listed mode letters are accepted and ignored.
        case 'c':  // commit and caching hints of the Microsoft run-time: no effect here
        case 'n':
        case 'N':
        case 'S':
        case 'R':
        case 'T':
        case 'D':
            break;
        default:
            return false;
        }
    }
    // "t" and "b" together are rejected; a mode with neither means text mode.
    return !(text && parsed->binary);
}

errno_t Fail(int error)
{
    errno = error;
    return error;
}

errno_t FailWithLastError()
{
    return Fail(ErrnoFromWin32Error(GetLastError()));
}

// Opens a stream for `call` (the run-time function, whose name failure rules give).
errno_t OpenStream(const char* call, FILE** file, const std::string& name, const char* mode_text)
{
    OpenMode mode;
    if (!ParseMode(mode_text, &mode)) {
        return Fail(EINVAL);
    }
    MappedPath mapped;
    // A failure rule for call and name fails the open as a mapping error would, through the last
    // error.
    if (FailureInjected(call, name) || !MapPath(name, &mapped)) {
        return FailWithLastError();
    }
    if (mapped.kind == PathKind::kVolumeDevice) {
        return Fail(EACCES);
    }
    struct stat info;
    // Only an existing path is checked for being a folder; a folder is refused below with EACCES.
    bool is_directory = mapped.exists && stat(mapped.linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    bool writes = mode.kind != 'r' || mode.update;
    // Reading needs the file; writing or appending needs at least its folder, with
    // ERROR_PATH_NOT_FOUND when that is missing too.
    if (!mapped.exists && (mode.kind == 'r' || !mapped.parent_exists)) {
        SetLastError(mapped.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return Fail(ENOENT);
    }
    if (mapped.exists && mode.exclusive) {
        SetLastError(ERROR_FILE_EXISTS);
        return Fail(EEXIST);
    }
    // Writing to a read-only file is refused before anything is opened or created.
    if (is_directory || (writes && mapped.kind == PathKind::kFile && IsReadOnly(mapped.linux_path))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Fail(EACCES);
    }
    // A new file is made as CreateFile makes one: its folder must let the caller add it, and it gets its descriptor.
    StoreTransaction creation;
    ObjectSecurity security;
    // Only a new file gets the creation check and a descriptor; an existing file is opened as it
    // is.
    bool creates = !mapped.exists && mapped.kind == PathKind::kFile;
    if (creates && (!FileCreationBegin(&creation) || !FileSecurityRead(mapped, false, &security) ||
                    !FileCheckCreate(security, nullptr))) {
        return FailWithLastError();
    }
    // "r" opens read-only, "w" and "a" write-only, and "+" gives read and write to each.
    int flags = O_CLOEXEC | (mode.update ? O_RDWR : mode.kind == 'r' ? O_RDONLY : O_WRONLY);
    // "w" truncates and "a" appends; both create a missing file, and "r" never does.
    flags |= mode.kind == 'w' ? O_CREAT | O_TRUNC : mode.kind == 'a' ? O_CREAT | O_APPEND : 0;
    flags |= mode.exclusive ? O_EXCL : 0;
    int descriptor = open(mapped.linux_path.c_str(), flags, 0666);
    if (descriptor < 0) {
        int error = errno;
        SetLastError(Win32ErrorFromErrno(error));
        return Fail(error);
    }
    if (creates && (!FileSecurityAssign(security, nullptr) || !creation.Commit())) {
        DWORD error = GetLastError();
        close(descriptor);
        // The file was just created by this call, so it is removed again when its descriptor
        // cannot be assigned or the transaction fails, keeping the error from that step.
        unlink(mapped.linux_path.c_str());
        SetLastError(error);
        return FailWithLastError();
    }
    // The descriptor's mode decides CR LF translation for this stream and for _setmode.
    SetDescriptorMode(descriptor, mode.binary ? _O_BINARY : _O_TEXT);
    StreamCookie* cookie = new StreamCookie{descriptor, false, 0, false, nullptr, mapped.windows};
    cookie_io_functions_t functions = {CookieRead, CookieWrite, CookieSeek, CookieClose};
    // Appending comes from O_APPEND on the descriptor, so stdio only needs to know whether it
    // reads, writes or does both.
    const char* stdio_mode = mode.update ? "r+" : mode.kind == 'r' ? "r" : "w";
    FILE* stream = fopencookie(cookie, stdio_mode, functions);
    if (stream == nullptr) {
        close(descriptor);
        delete cookie;
        return Fail(ENOMEM);
    }
    // Kept so that CookieClose can remove the stream from the registry.
    cookie->stream = stream;
    {
        StreamRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        // Registered only once the stream exists, so _fileno never sees a half-opened stream.
        registry.descriptors[stream] = descriptor;
    }
    *file = stream;
    return 0;
}

}  // namespace

// -1 for a stream not opened here, which _fileno then passes to the C library's fileno.
int TextStreamDescriptor(FILE* stream)
{
    StreamRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.descriptors.find(stream);
    return found != registry.descriptors.end() ? found->second : -1;
}

}  // namespace winsim

extern "C" errno_t fopen_s(FILE** file, const char* filename, const char* mode)
{
    if (file == nullptr) {
        return winsim::Fail(EINVAL);
    }
    *file = nullptr;
    if (filename == nullptr || mode == nullptr) {
        return winsim::Fail(EINVAL);
    }
    // The name comes in the machine's ANSI code page and is turned into UTF-8 for mapping.
    return winsim::OpenStream("fopen_s", file, winsim::Utf8FromAnsi(filename), mode);
}

extern "C" errno_t _wfopen_s(FILE** file, const char16_t* filename, const char16_t* mode)
{
    if (file == nullptr) {
        return winsim::Fail(EINVAL);
    }
    *file = nullptr;
    if (filename == nullptr || mode == nullptr) {
        return winsim::Fail(EINVAL);
    }
    // The mode letters are converted too, since OpenStream parses narrow text.
    return winsim::OpenStream("_wfopen_s", file, winsim::Utf8FromWide(filename), winsim::Utf8FromWide(mode).c_str());
}

extern "C" FILE* _wfopen(const char16_t* filename, const char16_t* mode)
{
    FILE* file = nullptr;
    // Only errno tells why the open failed; the result is null then.
    _wfopen_s(&file, filename, mode);
    return file;
}

// The sharing argument is not used; the open goes as with fopen_s, with the name "_fsopen" for
// failure rules.
extern "C" FILE* _fsopen(const char* filename, const char* mode, int)
{
    FILE* file = nullptr;
    if (filename == nullptr || mode == nullptr) {
        winsim::Fail(EINVAL);
        return nullptr;
    }
    winsim::OpenStream("_fsopen", &file, winsim::Utf8FromAnsi(filename), mode);
    return file;
}
