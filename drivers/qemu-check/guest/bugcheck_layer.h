// The kernel's bug-check callback lists, as far as the panic driver uses them, for the guest program: the
// driver's registration code fills them and GuestBugCheck plays a bug check through them.
#pragma once

#include <cstddef>

// Records that are registered now.
size_t GuestBugCheckCallbackCount();
size_t GuestBugCheckReasonCallbackCount();
// The component name under which the registered records were registered ("" when none is).
const char* GuestBugCheckComponent();

// Runs a bug check's callbacks in the kernel's order: when a dump is written, every registered dump I/O
// reason callback for each write of the dump (header, body, completion); then every bug-check callback.
void GuestBugCheck(bool writesDump);
