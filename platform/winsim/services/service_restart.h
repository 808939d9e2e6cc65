// The services at a restart of the machine: their processes end and their runtime state starts again.
#pragma once

#include <string>

namespace winsim {

// Ends every service process with its supervisor (so that no failure action follows), each checked by its start
// time against the runtime record before it is killed, and waits until they are gone. Then forgets the runtime
// records, so that every service is stopped; a service marked for deletion is deleted. False with a message in
// `error` when the store fails.
bool ScmRestart(std::string* error);

}  // namespace winsim
