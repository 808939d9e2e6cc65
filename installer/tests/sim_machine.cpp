#include "sim_machine.h"

#include "drives.h"
#include "machine_setup.h"
#include "machine_store.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

std::string OutLinux(const std::string& program)
{
    const char* out = getenv("GT_OUT");
    return std::string(out != nullptr ? out : "out") + "/linux/" + program;
}

}  // namespace

SimMachine::SimMachine(const MachineSpec& spec)
{
    char pattern[] = "/tmp/kitwright-machine-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("WINSIM_ROOT", root_.c_str(), 1);
    Create(spec);
}

void SimMachine::Create(const MachineSpec& spec)
{
    winsim::MachineOptions options;
    options.version = spec.windows_version;
    options.architecture = spec.architecture;
    std::string error;
    ASSERT_TRUE(winsim::MachineCreate(root_, options, &error)) << error;

    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "product_type", std::to_string(spec.product_type)));
    ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "clock", spec.clock));
    ASSERT_TRUE(transaction.Commit());
    fs::create_directories(HostPath("C:\\tmp"));
    PlaceTool("C:\\Windows\\System32\\certutil.exe");
}

SimMachine::~SimMachine()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void SimMachine::AddDrive(char letter, unsigned type, const std::string& label, const std::string& file_system)
{
    std::string error;
    ASSERT_TRUE(winsim::DriveAdd(letter, type, label, file_system, &error)) << error;
}

void SimMachine::EjectMedium(char letter)
{
    std::string error;
    ASSERT_TRUE(winsim::MediumEject(letter, &error)) << error;
}

std::string SimMachine::HostPath(const std::string& windows_path) const
{
    std::string path = root_ + "/drives/" + std::string(1, static_cast<char>(toupper(windows_path[0])));
    for (size_t i = 2; i < windows_path.size(); ++i) {
        path += windows_path[i] == '\\' ? '/' : windows_path[i];
    }
    return path;
}

void SimMachine::WriteFile(const std::string& windows_path, const std::string& content)
{
    std::string path = HostPath(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

bool SimMachine::Exists(const std::string& windows_path) const
{
    return fs::exists(HostPath(windows_path));
}

std::string SimMachine::ReadFile(const std::string& windows_path) const
{
    std::ifstream file(HostPath(windows_path), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

void SimMachine::PlaceProgram(const std::string& program, const std::string& windows_path)
{
    std::string path = HostPath(windows_path);
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(OutLinux(program), path, fs::copy_options::overwrite_existing);
}

void SimMachine::PlaceTool(const std::string& windows_path)
{
    PlaceProgram("win-tool-standin", windows_path);
}

void SimMachine::AddToolsDisc(char letter, const std::string& label, const std::string& version)
{
    AddDrive(letter, DRIVE_CDROM, label, "CDFS");
    std::string disc(1, letter);
    WriteFile(disc + ":\\VERSION", version);
    PlaceTool(disc + ":\\padloader64.exe");
    PlaceTool(disc + ":\\padloader32.exe");
    PlaceProgram("kitwright", disc + ":\\setup.exe");
    PlaceProgram("pipewell", disc + ":\\pipewell.exe");
}

void SimMachine::AddDriver(char letter, const std::string& package, const std::string& inf_stem,
                           const std::string& driver_folder, const std::string& processor)
{
    WriteFile(std::string(1, letter) + ":\\" + package + "\\" + driver_folder + "\\" + processor + "\\" + inf_stem +
                  ".inf",
              "[Version]\r\n");
}

ProcessResult SimMachine::Run(const std::string& command_line) const
{
    return RunProcess({OutLinux("winsim"), "run", root_, command_line});
}

std::string SimMachine::Log() const
{
    return ReadFile("C:\\Windows\\ql-tools.log");
}

std::vector<std::string> SimMachine::ToolRuns() const
{
    std::vector<std::string> runs;
    EXPECT_TRUE(wintools::ToolRuns(&runs));
    return runs;
}

size_t Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}
