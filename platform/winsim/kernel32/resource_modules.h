// Modules whose resources a program reads: its own image and the files it loaded as data.
#pragma once

#include "resource_image.h"

namespace winsim {

struct ResourceModule {
    ResourceImage image;
};

// The resources of a module handle (null or GetModuleHandle(NULL): the program's own image); null with
// ERROR_INVALID_HANDLE for a handle that is neither.
const ResourceImage* ResourceModuleImage(HMODULE module);

}  // namespace winsim
