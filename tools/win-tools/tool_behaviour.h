// What the stand-ins of Windows tools (certutil.exe, padloader64.exe, msiexec, ...) do when they run: a test
// configures it, the stand-in looks it up and records its run (effects of kind "tool-run").
#pragma once

#include <string>
#include <vector>

namespace wintools {

struct ToolBehaviour {
    std::string output;  // written to the standard output
    unsigned exit_code = 0;
};

// Adds a rule for `tool` (file name such as "certutil.exe", without case): it applies to runs whose argument text
// contains `match` (empty: every run), `times` times (0: every time). Rules apply in the order they were added.
bool ToolBehaviourAdd(const std::string& tool, const std::string& match, const std::string& output,
                      unsigned exit_code, unsigned times);

// The behaviour for a run of `tool` with this argument text, using up one time of its rule; no rule: no output,
// exit code 0. Records the run. False when the machine store cannot be used.
bool ToolRun(const std::string& tool, const std::string& arguments, ToolBehaviour* behaviour);

// The recorded runs in order, each "<tool> <arguments as written on the command line>".
bool ToolRuns(std::vector<std::string>* runs);

// The details of the machine's recorded effects of one kind ("tool-run", "eject", "broadcast", ...), in order.
bool RecordedEffects(const std::string& kind, std::vector<std::string>* details);

}  // namespace wintools
