// Streams opened by fopen_s and _wfopen_s: a descriptor under a stdio stream that translates line ends while the
// descriptor is in text mode (_setmode switches it, also while the stream is open).
#pragma once

#include <stdio.h>

namespace winsim {

// The descriptor under a stream opened by fopen_s, or -1 for any other stream.
int TextStreamDescriptor(FILE* stream);

}  // namespace winsim
