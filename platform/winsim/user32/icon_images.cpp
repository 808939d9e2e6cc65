// LoadImageW for IMAGE_ICON from a module's resources, DestroyIcon. A width or height of 0 (without LR_DEFAULTSIZE
// too) asks for the system's icon size, 32 by 32; the group's image of the nearest size is taken, the deepest of
// those. Other image types and LR_LOADFROMFILE are not there (ERROR_NOT_SUPPORTED).
#include <windows.h>

#include "core/failure_injection.h"
#include "icon_images.h"

#include <stdio.h>
#include <string.h>

#include <map>
#include <mutex>

namespace {

constexpr int kSystemIconSize = 32;
// A RT_GROUP_ICON resource is a 6-byte header whose entry count sits at offset 4, followed by
// count entries of 14 bytes each.
constexpr size_t kGroupHeader = 6;  // reserved, type, count
constexpr size_t kGroupEntry = 14;  // width, height, colours, reserved, planes, bits, bytes, id

// The chosen image's size and depth, kept per handle for IconDescription; group is the group's
// integer id, or 0 for a group named by string.
struct LoadedIcon {
    int width;
    int height;
    int bits;
    unsigned group;
};

// icons_lock guards both the handle map and the handle counter.
std::mutex icons_lock;
std::map<HICON, LoadedIcon> icons;
// Handles come from this counter stepped by 4, so the first is 0x20004; they serve only as keys
// into icons.
uintptr_t next_icon = 0x20000;

int Distance(int size, int wanted)
{
    return size > wanted ? size - wanted : wanted - size;
}

}  // namespace

namespace winsim {

bool IconDescription(HICON icon, std::string* description)
{
    std::lock_guard<std::mutex> guard(icons_lock);
    auto found = icons.find(icon);
    if (found == icons.end()) {
        return false;
    }
    char text[64];
    snprintf(text, sizeof text, "%dx%d %d bpp, group %u", found->second.width, found->second.height,
             found->second.bits, found->second.group);
    *description = text;
    return true;
}

}  // namespace winsim

extern "C" HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad)
{
    if (winsim::FailureInjected("LoadImageW")) {
        return nullptr;
    }
    if (type != IMAGE_ICON || (fuLoad & LR_LOADFROMFILE) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HRSRC group_resource = FindResourceW(hInst, name, RT_GROUP_ICON);
    if (group_resource == nullptr) {
        return nullptr;
    }
    const BYTE* group = static_cast<const BYTE*>(LockResource(LoadResource(hInst, group_resource)));
    size_t size = SizeofResource(hInst, group_resource);
    WORD count = 0;
    if (group != nullptr && size >= kGroupHeader) {
        memcpy(&count, group + 4, sizeof count);
    }
    // Rejects a group with no entries or one shorter than its count claims; 3 entries need at
    // least 6 + 3 * 14 = 48 bytes.
    if (count == 0 || size < kGroupHeader + count * kGroupEntry) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    int wanted_x = cx != 0 ? cx : kSystemIconSize;
    int wanted_y = cy != 0 ? cy : kSystemIconSize;
    LoadedIcon best = {0, 0, 0, 0};
    WORD best_id = 0;
    int best_distance = -1;
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = group + kGroupHeader + i * kGroupEntry;
        // A stored width or height of 0 means 256.
        int width = entry[0] == 0 ? 256 : entry[0];
        int height = entry[1] == 0 ? 256 : entry[1];
        WORD bits = 0;
        WORD id = 0;
        memcpy(&bits, entry + 6, 2);
        memcpy(&id, entry + 12, 2);
        // Entries are ranked by summed distance from the wanted size, ties going to more bits per
        // pixel; asking 32x32 among 16x16, 32x32 at 4 bits and 32x32 at 32 bits picks the last
        // (distance 0, 32 bits).
        int distance = Distance(width, wanted_x) + Distance(height, wanted_y);
        // best_distance starts at -1, so the first entry is always taken as the initial best.
        if (best_distance < 0 || distance < best_distance || (distance == best_distance && bits > best.bits)) {
            best = LoadedIcon{width, height, bits, 0};
            best_id = id;
            best_distance = distance;
        }
    }
    // Only the existence of the chosen image's RT_ICON resource is checked; its data is not read.
    if (FindResourceW(hInst, MAKEINTRESOURCEW(best_id), RT_ICON) == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    best.group = IS_INTRESOURCE(name) ? LOWORD(reinterpret_cast<ULONG_PTR>(name)) : 0;
    std::lock_guard<std::mutex> guard(icons_lock);
    // The counter is advanced under the lock, so concurrent loads get distinct handles.
    HICON icon = reinterpret_cast<HICON>(next_icon += 4);
    icons[icon] = best;
    return icon;
}

extern "C" BOOL WINAPI DestroyIcon(HICON hIcon)
{
    std::lock_guard<std::mutex> guard(icons_lock);
    // erase returns 0 for a handle that is unknown or already destroyed, which fails the call.
    if (icons.erase(hIcon) == 0) {
        SetLastError(ERROR_INVALID_CURSOR_HANDLE);
        return FALSE;
    }
    return TRUE;
}
