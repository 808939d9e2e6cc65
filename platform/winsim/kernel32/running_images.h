// Program files in use: the image of a running process cannot be deleted or written (it can be renamed, and stays
// in use under its new name), and a volume holding one cannot be locked.
#pragma once

#include <string>

namespace winsim {

// Whether a live process of this machine's host runs the file at this Linux path (the same file, by identity).
bool IsRunningImage(const std::string& linux_path);

// Whether a live process runs an image that lies inside this Linux folder.
bool RunningImageInside(const std::string& linux_folder);

}  // namespace winsim
