// Stand-in for a Windows tool, copied under the tool's name: writes one line naming itself and its arguments as the
// caller wrote them, then one line per argument as the C run-time split them, to the standard output (the installer's
// log receives it) and exits with 0.
#include <windows.h>

#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    const char* name = length > 0 && length < sizeof path ? path : "tool";
    const char* slash = strrchr(name, '\\');
    name = slash != nullptr ? slash + 1 : name;

    // The command line after the program word, as the caller wrote it.
    const char* arguments = GetCommandLineA();
    bool quoted = false;
    for (; *arguments != '\0' && (quoted || (*arguments != ' ' && *arguments != '\t')); ++arguments) {
        quoted = *arguments == '"' ? !quoted : quoted;
    }
    while (*arguments == ' ' || *arguments == '\t') {
        ++arguments;
    }
    printf("%s (stand-in) %s\n", name, arguments);
    for (int i = 1; i < argc; ++i) {
        printf("%s (stand-in) argument %d: %s\n", name, i, argv[i]);
    }
    fflush(stdout);
    return 0;
}
