#include "registry_changes.h"

#include "core/machine_store.h"
#include "core/run_counter.h"

#include <mutex>
#include <vector>

namespace winsim {
namespace {

// The counts in the file: every change, changes to many keys, then one count per slot of key ids (ids are given in
// order, so keys made close together never share one).
constexpr size_t kEveryChange = 0;
constexpr size_t kManyKeys = 1;
constexpr size_t kFirstSlot = 2;
constexpr size_t kKeySlots = 1 << 16;

RunCounter key_counts{"registry-key-changes", {nullptr}, kFirstSlot + kKeySlots};

// What the transaction open on this process's connection changed, published when it commits.
std::mutex pending_lock;
std::vector<RegKeyId> pending_keys;
bool pending_all = false;

size_t SlotOf(RegKeyId id)
{
    return kFirstSlot + static_cast<size_t>(static_cast<unsigned long long>(id) % kKeySlots);
}

unsigned long long Load(const unsigned long long* count)
{
    return __atomic_load_n(count, __ATOMIC_ACQUIRE);
}

void Raise(unsigned long long* count)
{
    __atomic_fetch_add(count, 1, __ATOMIC_ACQ_REL);
}

// The count of every change moves before any key's count, so that a reader who sees a key's count moved after
// reading the count of every change sees that count moved too.
void Publish()
{
    std::vector<RegKeyId> keys;
    bool all = false;
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        keys.swap(pending_keys);
        std::swap(all, pending_all);
    }
    unsigned long long* counts = RunCounterOf(&key_counts);
    if (counts == nullptr || (keys.empty() && !all)) {
        return;
    }
    Raise(&counts[kEveryChange]);
    if (all) {
        Raise(&counts[kManyKeys]);
    }
    for (RegKeyId id : keys) {
        Raise(&counts[SlotOf(id)]);
    }
}

unsigned long long Known(unsigned long long stamp)
{
    return stamp == kRegistryStampUnknown ? 0 : stamp;
}

}  // namespace

unsigned long long RegistryKeyStamp(RegKeyId id)
{
    const unsigned long long* counts = RunCounterOf(&key_counts);
    if (counts == nullptr) {
        return kRegistryStampUnknown;
    }
    return Known(Load(&counts[kManyKeys]) + Load(&counts[SlotOf(id)]));
}

unsigned long long RegistryChangeCount()
{
    const unsigned long long* counts = RunCounterOf(&key_counts);
    return counts != nullptr ? Known(Load(&counts[kEveryChange])) : kRegistryStampUnknown;
}

void RegistryKeyChanged(RegKeyId id)
{
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        if (pending_keys.empty() || pending_keys.back() != id) {
            pending_keys.push_back(id);
        }
    }
    StoreOnCommit(Publish);
}

void RegistryChanged()
{
    {
        std::lock_guard<std::mutex> guard(pending_lock);
        pending_all = true;
    }
    StoreOnCommit(Publish);
}

}  // namespace winsim
