/*
 * Recognises one exact cmd.exe for /l script that waits for a file to go and deletes it, and runs
 * that loop directly. RunDeleteLoop reads the bounds with sscanf and uses QuotedAfter to take the
 * tested and deleted names in order. It then requires the text to end exactly as the script does,
 * and any mismatch returns false.
 */
#include "command_loop.h"

#include <windows.h>

#include <stdio.h>

namespace wintools {
namespace {

// The quoted text that follows `marker` in `text` from `from`; empty when there is none.
std::string QuotedAfter(const std::string& text, const std::string& marker, size_t* from)
{
    size_t at = text.find(marker, *from);
    if (at == std::string::npos) {
        return std::string();
    }
    size_t start = at + marker.size();
    size_t end = text.find('"', start);
    if (end == std::string::npos) {
        return std::string();
    }
    *from = end + 1;
    return text.substr(start, end - start);
}

}  // namespace

bool RunDeleteLoop(const std::string& arguments, int* exit_code)
{
    const std::string head = "/c \"for /l %N in (";
    if (arguments.compare(0, head.size(), head) != 0) {
        return false;
    }
    int first = 0;
    int step = 0;
    int last = 0;
    // A step of zero or less is rejected, so the loop always ends. For example, "(1, 1, 5)" gives
    // at most five passes.
    if (sscanf(arguments.c_str() + head.size(), "%d, %d, %d)", &first, &step, &last) != 3 || step <= 0) {
        return false;
    }
    size_t from = head.size();
    std::string tested = QuotedAfter(arguments, "(if exist \"", &from);
    // The ping is searched from after the tested name, but from is not moved, so the del name is
    // searched from the same place.
    size_t ping = arguments.find("( ping 127.0.0.1 -n 2 & ", from);
    std::string deleted = QuotedAfter(arguments, "del /f \"", &from);
    if (tested.empty() || tested != deleted || ping == std::string::npos ||
        arguments.compare(from, std::string::npos, " ) else ( exit 0 ))\"") != 0) {
        return false;
    }
    *exit_code = 0;
    for (int pass = first; pass <= last; pass += step) {
        // Once the file is gone, the loop stops with exit code 0, like exit 0 in the script.
        if (GetFileAttributesA(tested.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return true;
        }
        // Stands in for ping -n 2: one second.
        Sleep(1000);
        if (!DeleteFileA(tested.c_str())) {
            // Prints the name and "Access is denied." for each failed delete, and the loop goes
            // on.
            printf("%s\nAccess is denied.\n", tested.c_str());
            fflush(stdout);
        }
    }
    return true;
}

}  // namespace wintools
