// The resources of a Linux build of a program: the compiled resource file (windres's .res output) that the build
// links into the ELF section ".winsim_rsrc" (winsim_add_resources in CMake), found again in the program's file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct ResourceEntry {
    WORD type_id;             // 0 when the type is a name
    std::basic_string<WCHAR> type_name;
    WORD name_id;             // 0 when the name is a name
    std::basic_string<WCHAR> name;
    WORD language;
    size_t offset;            // of the data in ResourceImage::data
    DWORD size;
};

struct ResourceImage {
    std::vector<unsigned char> data;  // the whole .res file
    std::vector<ResourceEntry> entries;
};

// Reads the resources of the ELF file at this Linux path; an image without the section has none. False with
// ERROR_FILE_NOT_FOUND or ERROR_BAD_FORMAT.
bool ResourceImageRead(const std::string& linux_path, ResourceImage* image);

// The first entry of this type and name (MAKEINTRESOURCE values or strings, compared without case; a null name
// takes any), or null.
const ResourceEntry* ResourceImageFind(const ResourceImage& image, LPCWSTR type, LPCWSTR name);

}  // namespace winsim
