// Process groups for the job tests: a sleeper that leads its own group with a second sleeper under it, and the
// live members of a group as /proc shows them.
#pragma once

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

// Starts `sh -c 'sleep 600 & exec sleep 600'` as the leader of a new group; returns its pid, or -1.
inline pid_t StartSleeperGroup()
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char shell[] = "sh";
    char option[] = "-c";
    char script[] = "sleep 600 & exec sleep 600";
    char* argv[] = {shell, option, script, nullptr};
    pid_t leader;
    int spawned = posix_spawn(&leader, "/bin/sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? leader : -1;
}

struct ProcStat {
    pid_t pid;
    std::string name;
    char state;
    pid_t parent;
    pid_t group;
};

// Every process /proc lists, zombies included.
inline std::vector<ProcStat> AllProcesses()
{
    std::vector<ProcStat> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* entry = readdir(proc)) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        std::ifstream file(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t name_start = text.find('(');
        size_t name_end = text.rfind(") ");
        ProcStat stat = {static_cast<pid_t>(pid), std::string(), 0, 0, 0};
        if (name_start != std::string::npos && name_end != std::string::npos && name_start < name_end &&
            sscanf(text.c_str() + name_end + 2, "%c %d %d", &stat.state, &stat.parent, &stat.group) == 3) {
            stat.name = text.substr(name_start + 1, name_end - name_start - 1);
            found.push_back(stat);
        }
    }
    closedir(proc);
    return found;
}

// The live (not zombie) members of a process group.
inline size_t LiveMembers(pid_t group)
{
    size_t count = 0;
    for (const ProcStat& process : AllProcesses()) {
        count += process.group == group && process.state != 'Z';
    }
    return count;
}
