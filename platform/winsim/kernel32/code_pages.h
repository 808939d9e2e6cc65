// The machine's code pages and the one conversion between 8-bit text and UTF-16 behind every A form of a call,
// MultiByteToWideChar and WideCharToMultiByte. The stand-in keeps its own text (Linux paths, the store) in UTF-8:
// an A form's text goes to UTF-16 in the machine's ANSI code page, and from there to UTF-8.
#pragma once

#include "core/text_conversion.h"

#include <windows.h>

#include <stdint.h>

#include <string>

namespace winsim {

// The machine setting "ansi_code_page": 1252 (the default, as on an English Windows) or 65001 (UTF-8). Read once
// per machine and process, as Windows reads it once per start.
UINT MachineAnsiCodePage();
// 437 beside the ANSI code page 1252, else the ANSI code page.
UINT MachineOemCodePage();
// CP_ACP, CP_THREAD_ACP and CP_OEMCP as the machine's code pages; 0 for a code page the stand-in lacks (it has
// 1252, 437 and 65001).
UINT ResolvedCodePage(UINT code_page);

// Reads one character of 8-bit text in a resolved code page into its UTF-16 units. Returns the bytes used (at least
// 1 when length > 0). *valid is false for bytes that the code page does not define; `out` then holds U+FFFD.
size_t DecodeCharacter(UINT code_page, const char* text, size_t length, uint16_t out[2], size_t* out_count,
                       bool* valid);
// Writes the character at `text` in a resolved code page. Returns the UTF-16 units used: a single-byte code page
// takes one unit at a time, so a surrogate pair becomes two default characters. *mapped is false when the character
// has no form in the code page (`out` then holds default_char; in UTF-8, U+FFFD for an unpaired surrogate).
size_t EncodeCharacter(UINT code_page, const uint16_t* text, size_t length, char default_char, char out[4],
                       size_t* out_count, bool* mapped);

// Whole texts in the machine's ANSI code page; a character it lacks becomes '?'.
WideString WideFromAnsi(const char* text);
WideString WideFromAnsi(const char* text, size_t length);
std::string AnsiFromWide(const WCHAR* text, size_t length);
// An A form's text into the stand-in's UTF-8, and the stand-in's UTF-8 out to an A form.
std::string Utf8FromAnsi(const char* text);
std::string AnsiFromUtf8(const std::string& text);

}  // namespace winsim
