#include "boot_env.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

bool BootMount(const char* type, const char* dir, char* why, size_t whySize)
{
    if (mkdir(dir, 0555) != 0 && errno != EEXIST) {
        snprintf(why, whySize, "mkdir %s: %s", dir, strerror(errno));
        return false;
    }
    if (mount(type, dir, type, MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 && errno != EBUSY) {
        snprintf(why, whySize, "mount %s: %s", dir, strerror(errno));
        return false;
    }
    return true;
}

bool BootCmdlineValue(const char* key, char* value, size_t valueSize)
{
    char line[4096];
    FILE* f = fopen("/proc/cmdline", "re");
    if (f == nullptr) {
        return false;
    }
    size_t n = fread(line, 1, sizeof line - 1, f);
    fclose(f);
    line[n] = '\0';

    const size_t keyLength = strlen(key);
    char* save = nullptr;
    for (char* word = strtok_r(line, " \t\n", &save); word != nullptr; word = strtok_r(nullptr, " \t\n", &save)) {
        if (strncmp(word, key, keyLength) == 0 && word[keyLength] == '=') {
            const char* found = word + keyLength + 1;
            if (strlen(found) >= valueSize) {
                return false;
            }
            strcpy(value, found);
            return true;
        }
    }
    return false;
}

void BootOpenConsole()
{
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1) {
        return;
    }
    int fd = open("/dev/console", O_WRONLY | O_NOCTTY);
    if (fd < 0) {
        return;
    }
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        close(fd);
    }
}

void BootIdleForever()
{
    for (;;) {
        pause();
    }
}
