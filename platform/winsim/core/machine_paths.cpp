/*
 * Builds the machine's Linux paths from WINSIM_ROOT: the trimmed root, the database file, a drive
 * folder per letter, and a file under run whose folders are made on demand.
 */
#include "machine_paths.h"

#include <ctype.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace winsim {

bool MachineRoot(std::string* root)
{
    const char* value = getenv("WINSIM_ROOT");
    if (value == nullptr || *value == '\0') {
        return false;
    }
    *root = value;
    // Trailing slashes are dropped, but a lone slash is kept: "/srv/m//" becomes "/srv/m", and "/"
    // stays "/".
    while (root->size() > 1 && root->back() == '/') {
        root->pop_back();
    }
    return true;
}

bool MachineRunPath(const std::string& leaf, std::string* path)
{
    std::string root;
    if (!MachineRoot(&root)) {
        return false;
    }
    // A machine whose database is gone (deleted, or being deleted) gets no run folder and no record back.
    struct stat database;
    if (stat((root + "/machine.db").c_str(), &database) != 0) {
        return false;
    }
    std::string folder = root + "/run";
    // The result of mkdir is not checked, so an existing folder is no error.
    mkdir(folder.c_str(), 0777);
    size_t slash = leaf.rfind('/');
    if (slash != std::string::npos) {
        // Makes each folder prefix of leaf up to its last slash: "a/b/c" makes run/a and then
        // run/a/b.
        for (size_t at = leaf.find('/'); at != std::string::npos && at <= slash; at = leaf.find('/', at + 1)) {
            mkdir((folder + "/" + leaf.substr(0, at)).c_str(), 0777);
        }
    }
    *path = folder + "/" + leaf;
    return true;
}

bool MachineDrivePath(char letter, std::string* path)
{
    std::string root;
    if (!MachineRoot(&root) || !isalpha(static_cast<unsigned char>(letter))) {
        return false;
    }
    *path = root + "/drives/" + static_cast<char>(toupper(static_cast<unsigned char>(letter)));
    return true;
}

bool MachineDatabasePath(std::string* path)
{
    std::string root;
    if (!MachineRoot(&root)) {
        return false;
    }
    *path = root + "/machine.db";
    return true;
}

}  // namespace winsim
