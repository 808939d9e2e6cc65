// UTF-8 and UTF-16 code units to and from Unicode code points.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace winsim {

// Reads one character; returns the units used (at least 1 when length > 0). A byte that does not start a valid
// UTF-8 sequence stands for the code point of the same value.
size_t Utf8Decode(const char* text, size_t length, uint32_t* code_point);

// Reads one character; an unpaired surrogate is returned as itself.
size_t Utf16Decode(const uint16_t* text, size_t length, uint32_t* code_point);

// Writes one code point; returns the units written. Surrogate code points become '?' in UTF-8.
size_t Utf8Encode(uint32_t code_point, char out[4]);
size_t Utf16Encode(uint32_t code_point, uint16_t out[2]);

}  // namespace winsim
