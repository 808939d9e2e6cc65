// System test: the tools disc in a 64-bit Windows 10 workstation, installed by kitwright as the disc monitor
// starts it (from the disc root, without arguments).
#include "sim_machine.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>

namespace {

struct DriverPackage {
    const char* folder;
    const char* stem;
    std::vector<const char*> ids;
};

const DriverPackage kPackages[] = {
    {"NetKVM", "netkvm", {"PCI\\VEN_1AF4&DEV_1000", "PCI\\VEN_1AF4&DEV_1041"}},
    {"viostor", "viostor", {"PCI\\VEN_1AF4&DEV_1001", "PCI\\VEN_1AF4&DEV_1042"}},
    {"Balloon", "balloon", {"PCI\\VEN_1AF4&DEV_1002", "PCI\\VEN_1AF4&DEV_1045"}},
    {"vioserial", "vioser", {"PCI\\VEN_1AF4&DEV_1003", "PCI\\VEN_1AF4&DEV_1043"}},
    {"vioscsi", "vioscsi", {"PCI\\VEN_1AF4&DEV_1004", "PCI\\VEN_1AF4&DEV_1048"}},
    {"viorng", "viorng", {"PCI\\VEN_1AF4&DEV_1005", "PCI\\VEN_1AF4&DEV_1044"}},
    {"crashbell", "crashbell", {"ACPI\\QEMU0001"}},
    {"dumpnote64", "dumpnote", {"ACPI\\QEMU0002"}},
    {"qxldod", "qxldod", {"PCI\\VEN_1B36&DEV_0100"}},
    {"viosock", "viosock", {"PCI\\VEN_1AF4&DEV_1012", "PCI\\VEN_1AF4&DEV_1053"}},
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(SystemInstall, ToolsDiscIntoWindows10Workstation)
{
    SimMachine machine;  // 64-bit Windows 10.0.19045 workstation
    machine.AddDrive('D', DRIVE_CDROM, "", "");
    machine.EjectMedium('D');
    machine.AddToolsDisc('E', "ql-tools-win", "101.2.0\r\n");
    machine.WriteFile("E:\\ROOT1-qemu.cer", "cert");
    machine.WriteFile("E:\\TP1-qemu.cer", "cert");
    for (const DriverPackage& package : kPackages) {
        machine.AddDriver('E', package.folder, package.stem);
    }

    ProcessResult run = machine.Run("E:\\setup.exe");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    // The install log, line by line.
    std::vector<std::string> expected = {
        "E: name=ql-tools-win fs=CDFS",
        "Ql Guest Tools installation started, version: 101.2.0.",
        "Detected OS version: 10.0.19045 product 1",
        "Selected drivers version: w10",
        "Running certutil.exe -f -addstore ROOT \"E:\\ROOT1-qemu.cer\"",
        "Exit code 0",
        "",
        "Running certutil.exe -f -addstore TrustedPublisher \"E:\\TP1-qemu.cer\"",
        "Exit code 0",
        "",
    };
    std::vector<std::string> runs_expected = {
        "certutil.exe -f -addstore ROOT \"E:\\ROOT1-qemu.cer\"",
        "certutil.exe -f -addstore TrustedPublisher \"E:\\TP1-qemu.cer\"",
    };
    for (const DriverPackage& package : kPackages) {
        std::string inf = std::string("E:\\") + package.folder + "\\w10\\amd64\\" + package.stem + ".inf";
        for (const char* id : package.ids) {
            expected.push_back("Running \"E:\\padloader64.exe\" \"" + std::string(id) + "\" " + inf);
            expected.push_back("Exit code 0");
            expected.push_back("");
            runs_expected.push_back("padloader64.exe \"" + std::string(id) + "\" " + inf);
        }
        if (std::string(package.folder) == "qxldod") {
            expected.push_back("Driver qxl is missing for the current OS (w10) - skipping.");
        }
    }
    expected.push_back("Copying E:\\VERSION to c:\\Program Files\\Qemu-ga\\VERSION");
    expected.push_back("Copying E:\\pipewell.exe to c:\\Program Files\\Qemu-ga\\pipewell.exe");

    std::vector<std::string> lines = Lines(machine.Log());
    ASSERT_EQ(lines.size(), expected.size()) << machine.Log();
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("log line " + std::to_string(i + 1));
        const std::string& line = lines[i];
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        bool stamped = !expected[i].empty();  // the empty line after "Exit code" has no stamp
        std::string want = (stamped ? std::string(kStamp) : std::string()) + expected[i] + "\r";
        EXPECT_EQ(line, want);
    }

    // The recorded tool runs, in order.
    EXPECT_EQ(machine.ToolRuns(), runs_expected);

    // The install folder.
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\VERSION"), "101.2.0\r\n");
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\pipewell.exe"), machine.ReadFile("E:\\pipewell.exe"));
}

}  // namespace
