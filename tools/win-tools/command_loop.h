// The one command-interpreter script that the stand-in cmd.exe carries out on the simulated file system: the loop
// that deletes a file once it is no longer in use.
#pragma once

#include <string>

namespace wintools {

// When `arguments` are `/c "for /l %N in (<first>, <step>, <last>) do (if exist "<file>" ( ping 127.0.0.1 -n 2 &
// del /f "<file>" ) else ( exit 0 ))"`, runs that loop (each ping waits one second through Sleep) and returns true
// with its exit code; otherwise returns false.
bool RunDeleteLoop(const std::string& arguments, int* exit_code);

}  // namespace wintools
