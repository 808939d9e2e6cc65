// System test: the tools disc in a 64-bit Windows 10 workstation, installed by kitwright as the disc monitor
// starts it (from the disc root, without arguments), with the real command execution service on the disc.
#include "kitwright_machine.h"
#include "../support/text_lines.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <algorithm>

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

TEST(SystemInstall, ToolsDiscIntoWindows10Workstation)
{
    KitwrightMachine machine;  // 64-bit Windows 10.0.19045 workstation
    machine.AddDrive('D', DRIVE_CDROM, "", "");
    machine.EjectMedium('D');
    machine.AddToolsDisc('E', "ql-tools-win", "101.2.0\r\n");
    machine.WriteFile("E:\\ROOT1-qemu.cer", "cert");
    machine.WriteFile("E:\\TP1-qemu.cer", "cert");
    for (const DriverPackage& package : kPackages) {
        machine.AddDriver('E', package.folder, package.stem);
    }
    machine.PlaceProgram("tidewell", "E:\\tidewell.exe");
    machine.AddUninstallEntry("{0A1B2C3D-QEMU-GA}", "QEMU guest agent");
    machine.AddUninstallEntry("{9F8E7D6C-TESSERINE}", "Tesserine Tools");
    machine.AddUninstallEntry("{55555555-KEEP}", "Tesserine Tools Helper");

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
            expected.push_back("Running \"E:\\padloader64.exe\" \"" + std::string(id) + "\" \"" + inf + "\"");
            expected.push_back("Exit code 0");
            expected.push_back("");
            runs_expected.push_back("padloader64.exe \"" + std::string(id) + "\" \"" + inf + "\"");
        }
        if (std::string(package.folder) == "qxldod") {
            expected.push_back("Driver qxl is missing for the current OS (w10) - skipping.");
        }
    }
    const std::string folder = "c:\\Program Files\\Qemu-ga";
    const std::string vss_start =
        "powershell -Command \"$vss = Get-Service -Name VSS; echo ('VSS status: ' + $vss.Status); if ($vss.Status -ne "
        "'Running') { try { $vss.Start() } catch { }; try { $vss.WaitForStatus('Running', [TimeSpan]::FromSeconds(60)) } catch "
        "{ echo 'Warning: Reached timeout while waiting for VSS service to start; qemu-ga installation may fail!' }; "
        "$vss.Refresh(); echo ('VSS status: ' + $vss.Status) }\"";
    const std::string vss_status = "powershell -Command \"echo ('VSS status: ' + (Get-Service -Name VSS).Status);\"";
    const std::vector<std::string> later_runs = {
        "\"" + folder + "\\Discwarden.exe\" install-run",
        "\"" + folder + "\\tidewell.exe\" install-run",
        "sc.exe delete tsq_dd",
        "msiexec /quiet /qn /norestart /x \"{0A1B2C3D-QEMU-GA}\"",
        "msiexec /quiet /qn /norestart /x \"{9F8E7D6C-TESSERINE}\" REBOOT=ReallySuppress PREVENT_REBOOT=Yes "
        "REMOVE=ALL LAUNCHED_BY_SETUP_EXE=Yes",
        "msiexec /i \"E:\\tsq_guesttools_x64.msi\" /quiet /qn /norestart",
        vss_start,
        "msiexec /i \"E:\\qemu-ga-x86_64.msi\" /quiet /qn /norestart /l*v \"C:\\Windows\\ql-qga-msiexec.log\"",
        vss_status,
    };
    auto run_lines = [&expected](const std::string& command) {
        expected.push_back("Running " + command);
        expected.push_back("Exit code 0");
        expected.push_back("");
    };
    for (const char* line : {"Added our installation path to the PATH environment variable.",
                             "Default OLE access permissions changed successfully.",
                             "Copying E:\\pipewell.exe to c:\\Program Files\\Qemu-ga\\pipewell.exe",
                             "Copying E:\\Pealwick64.exe to c:\\Program Files\\Qemu-ga\\Pealwick.exe.",
                             "Copied successfully.", "Updating the Discwarden service",
                             "Copying E:\\Discwarden64.exe to c:\\Program Files\\Qemu-ga\\Discwarden.exe.",
                             "Copied successfully."}) {
        expected.push_back(line);
    }
    run_lines(later_runs[0]);
    expected.push_back("Updating the Tidewell service");
    expected.push_back("Copying E:\\tidewell.exe to c:\\Program Files\\Qemu-ga\\tidewell.exe.");
    expected.push_back("Copied successfully.");
    run_lines(later_runs[1]);
    expected.push_back("Deleting tsq_dd...");
    for (size_t i = 2; i < later_runs.size(); ++i) {
        run_lines(later_runs[i]);
    }
    for (const char* line : {"Copying E:\\setup.exe to c:\\Program Files\\Qemu-ga\\kitwright.exe",
                             "Copying E:\\VERSION to c:\\Program Files\\Qemu-ga\\VERSION",
                             "Trying to eject CD-ROM E:", "Failed to lock volume (error: 5), performing force eject",
                             "CD-ROM E: ejected successfully"}) {
        expected.push_back(line);
    }
    runs_expected.push_back("Discwarden.exe install-run");
    for (size_t i = 2; i < later_runs.size(); ++i) {
        runs_expected.push_back(later_runs[i]);
    }

    std::vector<std::string> lines = TextLines(machine.Log());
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
    for (const auto& [installed, disc] : {std::pair<const char*, const char*>{"pipewell.exe", "pipewell.exe"},
                                          {"Pealwick.exe", "Pealwick64.exe"},
                                          {"Discwarden.exe", "Discwarden64.exe"},
                                          {"tidewell.exe", "tidewell.exe"},
                                          {"kitwright.exe", "setup.exe"}}) {
        EXPECT_EQ(machine.ReadFile(std::string("C:\\Program Files\\Qemu-ga\\") + installed),
                  machine.ReadFile(std::string("E:\\") + disc))
            << installed;
    }
    EXPECT_FALSE(machine.Exists("C:\\Program Files\\Qemu-ga\\RebootRequired.lock"));

    // The command execution service, registered by its own install-run.
    ProcessResult query = RunProcess({std::string(getenv("GT_OUT")) + "/linux/winsim", "service", machine.root(),
                                      "query", "tidewell"});
    EXPECT_EQ(query.exit_code, 0) << query.err;
    EXPECT_NE(query.out.find("\"C:\\Program Files\\Qemu-ga\\tidewell.exe\""), std::string::npos) << query.out;

    // Older products gone, the unrelated one kept; PATH and OLE access set; the disc ejected.
    EXPECT_FALSE(machine.RegistryKeyExists(std::string(kUninstallKey) + "\\{0A1B2C3D-QEMU-GA}"));
    EXPECT_FALSE(machine.RegistryKeyExists(std::string(kUninstallKey) + "\\{9F8E7D6C-TESSERINE}"));
    EXPECT_TRUE(machine.RegistryKeyExists(std::string(kUninstallKey) + "\\{55555555-KEEP}"));
    unsigned type = 0;
    EXPECT_EQ(machine.MachinePath(&type), std::string(kDefaultPath) + ";c:\\Program Files\\Qemu-ga");
    EXPECT_EQ(type, static_cast<unsigned>(REG_EXPAND_SZ));
    std::string ole;
    EXPECT_TRUE(machine.ReadRegistryValue("HKLM\\SOFTWARE\\Microsoft\\Ole", "DefaultAccessPermission", &type, &ole));
    EXPECT_EQ(ole.size(), 144u);
    EXPECT_EQ(Effects("eject"), std::vector<std::string>{"E:"});
    char label[64];
    EXPECT_FALSE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));

    // The disc inserted again: the same version ends the installer at once.
    machine.InsertMedium('E');
    ProcessResult second = machine.Run("E:\\setup.exe");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out.substr(second.out.size() - std::min<size_t>(second.out.size(), 35)),
              "This is the same version, exiting.\n");
}

}  // namespace
