// Message and path formatting with the Microsoft printf grammar, into fixed buffers.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// Formats into `buffer` of `size` bytes, always terminated. Returns false when the text did not fit; the buffer
// then holds the leading part that fit (at most `size - 1` bytes, never half a character).
bool FormatText(char* buffer, size_t size, const char* format, ...);
bool FormatTextV(char* buffer, size_t size, const char* format, va_list arguments);
