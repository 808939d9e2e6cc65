// The number of failure rules of the machine, kept beside the store in <root>/run/failure-rules (8 bytes) that
// every process maps, so that a call checks for rules with a few memory reads instead of a store query.
//
// Only the writers of rules change it, while they hold the store's write lock: they write the count the table will
// have once they commit, and a nonzero value when their commit fails. A stale nonzero count costs a store query; a
// zero count is only written when the table is about to be empty.
#pragma once

namespace winsim {

// False when the machine has no rule (or there is no machine); true when it may have one.
bool FailureRulesMayExist();

// Sets the count of the machine's rules.
void FailureRuleCountSet(unsigned long long count);

}  // namespace winsim
