// LoadLibraryExW as a data file, FreeLibrary, FindResourceW, LoadResource, LockResource, SizeofResource: the
// resources of the program's own image (a null module, or its GetModuleHandle) or of a file loaded as data.
#include <windows.h>

#include "core/failure_injection.h"
#include "ntdll/path_mapping.h"
#include "resource_modules.h"

#include <mutex>
#include <set>

namespace winsim {
namespace {

// modules_lock guards data_modules and own_image; a data module's handle is the ResourceModule
// pointer itself, valid only while it is in the set.
std::mutex modules_lock;
std::set<ResourceModule*> data_modules;
ResourceModule* own_image = nullptr;

}  // namespace

const ResourceImage* ResourceModuleImage(HMODULE module)
{
    std::lock_guard<std::mutex> guard(modules_lock);
    if (module == nullptr || module == GetModuleHandleW(nullptr)) {
        // The own image is read from /proc/self/exe on first use and kept. If the read fails, the
        // image stays empty, so later lookups report not found instead of the read error, and the
        // read is never tried again.
        if (own_image == nullptr) {
            own_image = new ResourceModule;
            if (!ResourceImageRead("/proc/self/exe", &own_image->image)) {
                own_image->image = {};
            }
        }
        return &own_image->image;
    }
    // Handles are looked up by pointer value, so an unknown or freed handle is rejected without
    // being dereferenced.
    auto found = data_modules.find(reinterpret_cast<ResourceModule*>(module));
    if (found == data_modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &(*found)->image;
}

}  // namespace winsim

using namespace winsim;

extern "C" HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
    if (FailureInjected("LoadLibraryExW")) {
        return nullptr;
    }
    // Only loads as a data file are served.
    if (lpLibFileName == nullptr || hFile != nullptr || (dwFlags & LOAD_LIBRARY_AS_DATAFILE) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappedPath mapped;
    if (!MapPath(lpLibFileName, &mapped)) {
        return nullptr;
    }
    if (!mapped.exists) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // The file is read before the lock is taken, so a slow read does not block other module calls.
    ResourceModule* module = new ResourceModule;
    if (!ResourceImageRead(mapped.linux_path, &module->image)) {
        delete module;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(modules_lock);
    data_modules.insert(module);
    return reinterpret_cast<HMODULE>(module);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
    std::lock_guard<std::mutex> guard(modules_lock);
    // A null handle and the own image's handle are not in the set, so FreeLibrary fails on them
    // with ERROR_INVALID_HANDLE.
    auto found = data_modules.find(reinterpret_cast<ResourceModule*>(hLibModule));
    if (found == data_modules.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete *found;
    data_modules.erase(found);
    return TRUE;
}

extern "C" HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType)
{
    if (FailureInjected("FindResourceW")) {
        return nullptr;
    }
    const ResourceImage* image = ResourceModuleImage(hModule);
    if (image == nullptr) {
        return nullptr;
    }
    const ResourceEntry* entry = ResourceImageFind(*image, lpType, lpName);
    if (entry == nullptr) {
        // A second search with any name tells a missing type apart from a missing name of a
        // present type.
        SetLastError(ResourceImageFind(*image, lpType, nullptr) == nullptr ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                                            : ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(entry));
}

extern "C" HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo)
{
    const ResourceImage* image = ResourceModuleImage(hModule);
    if (image == nullptr || hResInfo == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const ResourceEntry* entry = reinterpret_cast<const ResourceEntry*>(hResInfo);
    // The HRSRC is the entry pointer from FindResourceW, and its offset indexes this module's
    // data; the pointer stays valid until the module is freed.
    return const_cast<unsigned char*>(image->data.data() + entry->offset);
}

extern "C" LPVOID WINAPI LockResource(HGLOBAL hResData)
{
    return hResData;
}

extern "C" DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo)
{
    (void)hModule;
    // The size comes from the entry alone; the module is not consulted.
    return hResInfo == nullptr ? 0 : reinterpret_cast<const ResourceEntry*>(hResInfo)->size;
}
