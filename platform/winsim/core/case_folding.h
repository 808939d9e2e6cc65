// The one rule by which the machine's names compare without case: registry keys and values, paths, services and
// named objects, in C++ and in SQL (the collation WINCASE of every store connection).
//
// Windows compares such names by folding each UTF-16 unit through its upper-case table and comparing the folded
// units as numbers. The stand-in's table is Unicode's simple upper-case mapping of each unit of the Basic
// Multilingual Plane, where the upper case is one unit of that plane too (ä -> Ä, ÿ -> Ÿ, σ and ς -> Σ); a unit
// whose upper case is longer (ß, ŉ) and every surrogate stay as they are.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace winsim {

WCHAR UpcaseUnit(WCHAR unit);

// A code point folded as its unit is; code points above the Basic Multilingual Plane stay as they are.
uint32_t UpcaseCodePoint(uint32_t code_point);

std::basic_string<WCHAR> UpcaseName(const WCHAR* name, size_t length);

// Windows' order of names: the folded units compared one by one, a name before every longer name it begins.
// Negative, zero or positive.
int CompareNamesIgnoringCase(const WCHAR* first, size_t first_length, const WCHAR* second, size_t second_length);

// The same rule for UTF-8 names.
bool SameNameIgnoringCase(const std::string& first, const std::string& second);
int CompareUtf8NamesIgnoringCase(const char* first, size_t first_length, const char* second, size_t second_length);

// A name in upper case by the rule, so that names equal without case have one key.
std::string UpperCaseName(const std::string& name);

}  // namespace winsim
