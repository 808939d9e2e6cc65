// Icons loaded from a module's icon group (RT_GROUP_ICON with its RT_ICON images): the handle names the image
// chosen for the size asked for.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// "<width>x<height> <bits> bpp, group <id>" of an icon this process loaded; false for another handle.
bool IconDescription(HICON icon, std::string* description);

}  // namespace winsim
