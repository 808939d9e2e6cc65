// Whether a key changed: counts in <root>/run/registry-key-changes that committed changes of the registry raise, so
// that a process may keep what it read of a key (its row, its sorted subkeys, its values) until the key's stamp
// moves. A change to one key moves that key's stamp only (and, by sharing its count, those of a few keys far away
// from it); a change to many keys at once moves every stamp.
#pragma once

#include "registry_keys.h"

namespace winsim {

// What the stamps answer when they cannot tell: never equal to what a reader kept.
constexpr unsigned long long kRegistryStampUnknown = ~0ull;

// The key's stamp now. Read it before reading the store, so that a change committed meanwhile shows next time.
unsigned long long RegistryKeyStamp(RegKeyId id);

// Whether what was read under the stamp `kept` still holds, the key's stamp being `now`.
inline bool RegistryStampHolds(unsigned long long now, unsigned long long kept)
{
    return now != kRegistryStampUnknown && now == kept;
}

// Moves with every change. A reader that takes key stamps only after reading the store may trust them when this
// count is the same before the read and after the stamps.
unsigned long long RegistryChangeCount();

// Called inside a transaction that changes the key's row, its values or its list of subkeys: the key's stamp moves
// once that transaction commits.
void RegistryKeyChanged(RegKeyId id);

// Called inside a transaction that changes keys it does not name one by one: every stamp moves once it commits.
void RegistryChanged();

}  // namespace winsim
