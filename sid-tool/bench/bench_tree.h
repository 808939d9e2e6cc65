// The registry trees of the scan-and-replace benchmark, generated straight into the store, and a count of what in
// them still holds a domain's SID, read straight from the store rather than through the calls the replacement uses.
#pragma once

#include <windows.h>

// Makes HKLM\SOFTWARE\<name> with `keys` keys below it (a multiple of 100): groups of a key and its 99 subkeys.
// Every key is owned by an account of the old domain (kBenchOldDomain, bench_rounds.h), which its DACL also names,
// and holds three values that carry the old domain's SID: "Sid" (REG_SZ, an account SID), "Accounts" (REG_MULTI_SZ,
// two account SIDs among other elements) and "Blob" (REG_BINARY, an account SID embedded). In every tenth group the
// last subkey is named after an account SID of the old domain.
bool BenchTreeGenerate(const char* name, DWORD keys);

// Makes HKLM\SOFTWARE\<name> with `keys` keys below it (a multiple of 1,000): groups of 200 keys side by side, each
// named after an account SID of the old domain and with 4 subkeys; every key holds the descriptor and values
// BenchTreeGenerate's do.
bool BenchRenamedTreeGenerate(const char* name, DWORD keys);

// Entries of a tree that hold a domain's SID: key names, values and descriptors.
struct BenchSidCounts {
    DWORD names;
    DWORD values;
    DWORD descriptors;
};

// What generating `keys` keys puts there for the old domain, and how many keys and values that makes.
BenchSidCounts BenchTreeExpected(DWORD keys);
BenchSidCounts BenchRenamedTreeExpected(DWORD keys);
DWORD BenchTreeEntries(DWORD keys);

// Counts the entries of HKLM\SOFTWARE\<name> and below that hold the SID of `domain` ("S-1-5-21-x-y-z"): names and
// string data by its string form, binary data and descriptors by its sub-authorities. False when the store fails.
bool BenchTreeCount(const char* name, const char* domain, BenchSidCounts* counts);
