// A simulated Windows machine for the installer's tests: drives, a tools disc, the stand-in tools, and runs of
// kitwright inside it.
#pragma once

#include "run_process.h"

#include <string>
#include <vector>

struct MachineSpec {
    std::string windows_version = "10.0.19045";
    int product_type = 1;                   // 1 workstation, 3 server
    std::string architecture = "amd64";
    std::string clock = "2026-12-17 03:04:05";
};

// The stamp every log record carries on a machine with the default clock.
constexpr const char* kStamp = "[2026-12-17 03:04:05]\t";

class SimMachine {
public:
    // Creates the machine in a new temporary folder and points this process at it (WINSIM_ROOT).
    explicit SimMachine(const MachineSpec& spec = MachineSpec());
    ~SimMachine();

    const std::string& root() const { return root_; }

    // Adds a drive; type is a DRIVE_* value.
    void AddDrive(char letter, unsigned type, const std::string& label, const std::string& file_system);
    void EjectMedium(char letter);
    // The Linux path of a Windows path "X:\..." inside the machine.
    std::string HostPath(const std::string& windows_path) const;
    void WriteFile(const std::string& windows_path, const std::string& content);
    bool Exists(const std::string& windows_path) const;
    std::string ReadFile(const std::string& windows_path) const;
    // Copies a program of the build (out/linux/<name>) to a Windows path.
    void PlaceProgram(const std::string& program, const std::string& windows_path);
    // A stand-in tool (certutil.exe, padloader64.exe, ...) at a Windows path.
    void PlaceTool(const std::string& windows_path);

    // A tools disc in drive `letter`: VERSION, the driver tools, pipewell.exe and kitwright as setup.exe.
    void AddToolsDisc(char letter, const std::string& label = "ql-tools-win", const std::string& version = "1.2.3\r\n");
    // The INF file of a driver package on a disc, for a driver folder and processor folder.
    void AddDriver(char letter, const std::string& package, const std::string& inf_stem,
                   const std::string& driver_folder = "w10", const std::string& processor = "amd64");

    // Runs a Windows command line inside the machine.
    ProcessResult Run(const std::string& command_line) const;

    // The install log and the recorded runs of the stand-in tools ("<tool> <arguments>").
    std::string Log() const;
    std::vector<std::string> ToolRuns() const;

private:
    void Create(const MachineSpec& spec);

    std::string root_;
};

// Number of times `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle);
