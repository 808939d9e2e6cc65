// FindFirstFile, FindNextFile, FindClose: a folder's entries matched against * and ? patterns without case. Listing
// a folder needs FILE_LIST_DIRECTORY on it, checked with backup semantics (an enabled SeBackupPrivilege lists any).
#include "core/failure_injection.h"
#include "ntdll/access_check.h"
#include "ntdll/handle_table.h"
#include "ntdll/path_mapping.h"
#include "code_pages.h"
#include "file_attributes.h"
#include "file_security.h"
#include "path_arguments.h"

#include <dirent.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace winsim {
namespace {

constexpr ULONGLONG kSecondsFrom1601To1970 = 11644473600ULL;

struct FoundEntry {
    std::string name;
    DWORD attributes;
    DWORD reparse_tag;  // dwReserved0 of a reparse point
    ULONGLONG size;
    FILETIME created;
    FILETIME accessed;
    FILETIME written;
};

struct FindObject {
    KernelObject header;
    std::vector<FoundEntry> entries;
    size_t next;
};

void DestroyFind(KernelObject* object)
{
    delete reinterpret_cast<FindObject*>(object);
}

const HandleKind kFindKind = {"Find", DestroyFind, nullptr, nullptr};

FILETIME FileTimeOf(const timespec& time)
{
    ULONGLONG ticks = (static_cast<ULONGLONG>(time.tv_sec) + kSecondsFrom1601To1970) * 10000000ULL +
                      static_cast<ULONGLONG>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// Compares the upper-cased names one character at a time through SameNameIgnoringCase's folding.
bool CharacterEqual(const std::string& name, size_t at, size_t length, const std::string& pattern, size_t pattern_at,
                    size_t pattern_length)
{
    return SameNameIgnoringCase(name.substr(at, length), pattern.substr(pattern_at, pattern_length));
}

size_t CharacterLength(const std::string& text, size_t at)
{
    size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80) {
        ++length;
    }
    return length;
}

// '*' matches any run of characters, '?' exactly one; "*.*" matches every name.
bool Matches(const std::string& name, const std::string& pattern)
{
    if (pattern == "*.*" || pattern == "*") {
        return true;
    }
    size_t n = 0;
    size_t p = 0;
    size_t star = std::string::npos;
    size_t star_name = 0;
    while (n < name.size()) {
        size_t name_length = CharacterLength(name, n);
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_name = n;
        } else if (p < pattern.size() && (pattern[p] == '?' ||
                                          CharacterEqual(name, n, name_length, pattern, p, CharacterLength(pattern, p)))) {
            p += pattern[p] == '?' ? 1 : CharacterLength(pattern, p);
            n += name_length;
        } else if (star != std::string::npos) {
            p = star + 1;
            star_name += CharacterLength(name, star_name);
            n = star_name;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool Collect(const std::string& folder, const std::string& pattern, bool with_dot_entries, std::vector<FoundEntry>* found)
{
    DIR* directory = opendir(folder.c_str());
    if (directory == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    while (dirent* entry = readdir(directory)) {
        std::string name = entry->d_name;
        bool dot_entry = name == "." || name == "..";
        if ((dot_entry && !with_dot_entries) || !Matches(name, pattern)) {
            continue;
        }
        std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0) {
            continue;  // removed meanwhile
        }
        bool sized = S_ISREG(info.st_mode);  // folders and reparse points have no size of their own
        FoundEntry item{name, AttributesOf(path), ReparseTagOf(path), sized ? static_cast<ULONGLONG>(info.st_size) : 0,
                        FileTimeOf(info.st_ctim), FileTimeOf(info.st_atim), FileTimeOf(info.st_mtim)};
        found->push_back(item);
    }
    closedir(directory);
    std::sort(found->begin(), found->end(), [](const FoundEntry& a, const FoundEntry& b) {
        std::string left = a.name;
        std::string right = b.name;
        std::transform(left.begin(), left.end(), left.begin(), ::toupper);
        std::transform(right.begin(), right.end(), right.begin(), ::toupper);
        return left < right;
    });
    return true;
}

template <typename FindData, typename Char>
void Fill(const FoundEntry& entry, FindData* data)
{
    memset(data, 0, sizeof *data);
    data->dwFileAttributes = entry.attributes;
    data->dwReserved0 = entry.reparse_tag;
    data->ftCreationTime = entry.created;
    data->ftLastAccessTime = entry.accessed;
    data->ftLastWriteTime = entry.written;
    data->nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(entry.size);
    if constexpr (sizeof(Char) == 1) {
        CopyOut(AnsiFromUtf8(entry.name).substr(0, MAX_PATH - 1), data->cFileName, MAX_PATH);
    } else {
        CopyOut(WideFromUtf8(entry.name).substr(0, MAX_PATH - 1), data->cFileName, MAX_PATH);
    }
}

template <typename FindData, typename Char>
HANDLE FindFirst(const char* call, const Char* file_name, FindData* data)
{
    std::string text;
    if (!PathArgument(file_name, &text) || FailureInjected(call, text)) {
        return INVALID_HANDLE_VALUE;
    }
    size_t separator = text.find_last_of("\\/");
    std::string folder_text = separator == std::string::npos ? (text.size() > 1 && text[1] == ':' ? text.substr(0, 2) : ".")
                                                             : text.substr(0, separator + 1);
    std::string pattern = separator == std::string::npos ? (text.size() > 1 && text[1] == ':' ? text.substr(2) : text)
                                                         : text.substr(separator + 1);
    MappedPath folder;
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!MapPath(folder_text, &folder)) {
        return INVALID_HANDLE_VALUE;
    }
    if (folder.kind != PathKind::kFile || !folder.exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!FileAccessAllowed(folder, FILE_LIST_DIRECTORY, kAccessBackupSemantics)) {
        return INVALID_HANDLE_VALUE;
    }
    FindObject* find = new FindObject;
    ObjectInit(&find->header, &kFindKind);
    find->next = 0;
    bool at_root = folder.windows.size() == 3;  // "C:\": a drive's root has no '.' and '..' entries
    if (!Collect(folder.linux_path, pattern, !at_root, &find->entries) || find->entries.empty()) {
        if (find->entries.empty()) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        ObjectRelease(&find->header);
        return INVALID_HANDLE_VALUE;
    }
    Fill<FindData, Char>(find->entries[find->next++], data);
    HANDLE handle = HandleCreate(&find->header, 0, false);
    return handle != nullptr ? handle : INVALID_HANDLE_VALUE;
}

template <typename FindData, typename Char>
BOOL FindNext(const char* call, HANDLE find_handle, FindData* data)
{
    if (FailureInjected(call)) {
        return FALSE;
    }
    FindObject* find = RecordFromHandle<FindObject>(find_handle, &kFindKind);
    if (find == nullptr) {
        return FALSE;
    }
    BOOL result = find->next < find->entries.size();
    if (result) {
        Fill<FindData, Char>(find->entries[find->next++], data);
    } else {
        SetLastError(ERROR_NO_MORE_FILES);
    }
    ObjectRelease(&find->header);
    return result;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    return FindFirst<WIN32_FIND_DATAW, WCHAR>("FindFirstFileW", lpFileName, lpFindFileData);
}

extern "C" HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    return FindFirst<WIN32_FIND_DATAA, char>("FindFirstFileA", lpFileName, lpFindFileData);
}

extern "C" BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    return FindNext<WIN32_FIND_DATAW, WCHAR>("FindNextFileW", hFindFile, lpFindFileData);
}

extern "C" BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    return FindNext<WIN32_FIND_DATAA, char>("FindNextFileA", hFindFile, lpFindFileData);
}

extern "C" BOOL WINAPI FindClose(HANDLE hFindFile)
{
    if (FailureInjected("FindClose")) {
        return FALSE;
    }
    KernelObject* find = ObjectFromHandle(hFindFile, &kFindKind);
    if (find == nullptr) {
        return FALSE;
    }
    ObjectRelease(find);
    return CloseHandle(hFindFile);
}
