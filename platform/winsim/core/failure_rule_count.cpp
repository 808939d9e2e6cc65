/*
 * Tells whether failure rules may exist by reading a counter that RunCounterOf maps, and lets rule
 * writers set it; the write uses release ordering and the read uses acquire ordering.
 */
#include "failure_rule_count.h"

#include "run_counter.h"

#include <stdlib.h>

namespace winsim {
namespace {

RunCounter rule_count{"failure-rules"};

}  // namespace

bool FailureRulesMayExist()
{
    const char* variable = getenv("WINSIM_ROOT");
    if (variable == nullptr || *variable == '\0') {
        return false;
    }
    unsigned long long* count = RunCounterOf(&rule_count);
    // When the counter cannot be mapped, the answer is true, so the caller never gets a false no.
    return count == nullptr || __atomic_load_n(count, __ATOMIC_ACQUIRE) != 0;
}

void FailureRuleCountSet(unsigned long long count)
{
    if (unsigned long long* mapped = RunCounterOf(&rule_count)) {
        __atomic_store_n(mapped, count, __ATOMIC_RELEASE);
    }
}

}  // namespace winsim
