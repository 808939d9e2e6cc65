// Everything of a simulated machine that can hold a SID, read straight from its store and its drives: every key of
// the registry (name, class, title index, options, its own descriptor) and every value, every file and folder of
// every drive (name, kind, its own descriptor), and the bytes, keys and values of every hive file that is not loaded
// (a loaded one is read through the registry, where its current state lies). Written for the tests of a whole-machine
// SID change: it shares no code with the tool it checks.
#pragma once

#include <windows.h>

#include "core/text_conversion.h"

#include <string>
#include <vector>

enum class EntryKind { kKey, kValue, kFolder, kFile, kLink };

struct MachineEntry {
    EntryKind kind;
    std::string scope;            // "registry", a hive file's Windows path, or "drives"
    std::string path;             // a key's full path, a value's key, a file's Windows path
    winsim::WideString name;      // the entry's own name (a key's last part, a value's name, a file's name)
    std::string details;          // a key's class, title index and options
    DWORD type = REG_NONE;        // a value's type
    std::vector<BYTE> data;       // a value's data; the bytes of a hive file that is not loaded
    std::vector<BYTE> security;   // its own self-relative descriptor; empty when it takes its parent's
};

// The entries of the machine this process points at (WINSIM_ROOT), in a fixed order: keys depth first in their
// stored order, files by name. False with a message when the store cannot be read.
bool ReadMachineContents(std::vector<MachineEntry>* entries, std::string* error);
