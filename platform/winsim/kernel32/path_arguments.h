// Path arguments of the A forms (in the machine's ANSI code page) and the W forms of a call, brought to the same
// UTF-8 text.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// False with ERROR_INVALID_PARAMETER for a null path.
bool PathArgument(LPCWSTR path, std::string* text);
bool PathArgument(LPCSTR path, std::string* text);

// The error for an entry that does not exist: ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND when its folder is
// missing too. Returns false.
struct MappedPath;
bool FailMissing(const MappedPath& mapped);

}  // namespace winsim
