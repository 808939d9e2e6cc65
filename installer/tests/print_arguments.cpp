// A program the installer starts, for the tests of its command lines: writes each argument it was given, as the C
// run-time split its command line (in the ANSI code page), one a line, to its standard output.
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv)
{
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (int i = 1; i < argc; ++i) {
        char line[1024];
        int length = snprintf(line, sizeof line, "argument %d: %s\r\n", i, argv[i]);
        DWORD written = 0;
        WriteFile(output, line, static_cast<DWORD>(length), &written, nullptr);
    }
    return 0;
}
