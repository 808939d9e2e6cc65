#include "machine_root.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

bool UseMachine(const char* root, std::string* error)
{
    char absolute[PATH_MAX];
    struct stat info;
    if (realpath(root, absolute) == nullptr || stat((std::string(absolute) + "/machine.db").c_str(), &info) != 0) {
        *error = std::string("no machine at ") + root + " (create one with: winsim create " + root + ")";
        return false;
    }
    setenv("WINSIM_ROOT", absolute, 1);
    return true;
}
