// A simulated Windows machine for tests: drives and media, stand-in tools, registry values, services, and programs
// run inside it. Every suite can link it (winsim_testing); a suite adds what is its own on top.
#pragma once

#include "machine_effects.h"
#include "run_process.h"
#include "test_machine.h"

#include <windows.h>

#include <string>
#include <vector>

using winsim::kDefaultPath;
using winsim::kEnvironmentKey;

constexpr const char* kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class SimMachine {
public:
    // Creates the machine in a new temporary folder and points this process at it (WINSIM_ROOT).
    explicit SimMachine(const MachineSpec& spec = MachineSpec());
    // Ends the programs it started and every service process of the machine, removes it and points this process
    // back at the machine it was pointed at before.
    ~SimMachine();
    SimMachine(const SimMachine&) = delete;
    SimMachine& operator=(const SimMachine&) = delete;

    const std::string& root() const { return root_; }

    // Adds a drive; type is a DRIVE_* value.
    void AddDrive(char letter, unsigned type, const std::string& label, const std::string& file_system);
    // What the machine's drives hold is the machine's own: the files and folders this builder puts there get their
    // security at once (the stand-in's file_security.h), and whatever a test put there itself is adopted before
    // Run, RunForExitCode, StartProgram or AddService starts a program.
    void EjectMedium(char letter);
    void InsertMedium(char letter, const std::string& label);
    // The Linux path of a Windows path "X:\..." inside the machine.
    std::string HostPath(const std::string& windows_path) const;
    void WriteFile(const std::string& windows_path, const std::string& content);
    bool Exists(const std::string& windows_path) const;
    std::string ReadFile(const std::string& windows_path) const;
    // Copies a program of the build (out/linux/<name>) to a Windows path.
    void PlaceProgram(const std::string& program, const std::string& windows_path);
    // A stand-in tool (certutil.exe, padloader64.exe, ...) at a Windows path.
    void PlaceTool(const std::string& windows_path);

    // Registry values of the machine ("HKLM\\..." paths); keys are created as needed.
    void SetRegistryValue(const std::string& key, const std::string& name, unsigned type, const std::string& bytes);
    void SetRegistryString(const std::string& key, const std::string& name, unsigned type, const std::string& text);
    // False when the key or value is missing; the data as stored (strings in UTF-16 with their terminator).
    bool ReadRegistryValue(const std::string& key, const std::string& name, unsigned* type, std::string* bytes) const;
    bool RegistryKeyExists(const std::string& key) const;
    // The machine PATH as 8-bit text without its terminator, and its type.
    std::string MachinePath(unsigned* type = nullptr) const;
    // An Uninstall subkey (64-bit view) with a DisplayName.
    void AddUninstallEntry(const std::string& subkey, const std::string& display_name);

    // A service of the simulated manager running `command_line` (the stop-test-service program placed at
    // C:\\svc\\stop-test-service.exe when the line names it). When `start`, it is started and waited for until
    // it has reported running, or, for a service that never gets there ("refuse-stop"), its own start pending.
    void AddService(const std::string& name, const std::string& command_line, bool start);
    // Machine-wide virtual time for Sleep (see the stand-in's virtual clock), and the time it has reached.
    void UseVirtualClock();
    long long VirtualMilliseconds() const;
    // Starts a program inside the machine that runs until EndProgram (its image stays in use).
    HANDLE StartProgram(const std::string& command_line);
    void EndProgram(HANDLE process);
    // `winsim reboot`: pending renames and deletes are carried out.
    void Reboot();
    // The pending operations: "<source> -> <target>" or "<source> -> (delete)".
    std::vector<std::string> PendingOperations() const;

    // Runs a Windows command line inside the machine.
    ProcessResult Run(const std::string& command_line) const;
    // Runs it from this process and returns its whole 32-bit exit code (Run's code has the 8 bits of a Linux
    // status); its output goes to this process's. A run past RunProcess's time limit is a failure and is ended.
    DWORD RunForExitCode(const std::string& command_line);

    // The recorded runs of the stand-in tools ("<tool> <arguments>").
    std::vector<std::string> ToolRuns() const;
    // The recorded runs of the tools whose run starts with `prefix` ("certutil.exe", "msiexec.exe /i", ...).
    std::vector<std::string> ToolRuns(const std::string& prefix) const;

private:
    // Gives an entry put on a drive from here (and the folders above it) its security; everything on the drives.
    void Adopt(const std::string& windows_path) const;
    void AdoptAll() const;

    std::string root_;
    std::string previous_root_;  // WINSIM_ROOT before this machine; empty when unset
    std::vector<HANDLE> programs_;
};

// UTF-16 string data with its terminator, as the registry stores REG_SZ values.
std::string WideData(const std::string& text);

// Number of times `needle` occurs in `text`.
size_t Count(const std::string& text, const std::string& needle);
