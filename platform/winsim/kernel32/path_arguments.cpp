#include "path_arguments.h"

#include "ntdll/path_mapping.h"
#include "code_pages.h"

namespace winsim {

bool PathArgument(LPCWSTR path, std::string* text)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *text = Utf8FromWide(path);
    return true;
}

bool PathArgument(LPCSTR path, std::string* text)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    *text = Utf8FromAnsi(path);
    return true;
}

bool FailMissing(const MappedPath& mapped)
{
    SetLastError(mapped.parent_exists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return false;
}

}  // namespace winsim
