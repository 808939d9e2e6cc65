// A fresh simulated machine for each test, made as every test machine is made (testing/test_machine.h), without the
// stand-in tools and on the Linux clock; the current folder is C:\ while it runs, and the helpers the test starts end
// when it goes (test_owner.h).
#pragma once

#include <windows.h>

#include "kernel32/file_security.h"
#include "testing/test_machine.h"
#include "test_owner.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

class MachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MachineSpec spec;
        spec.clock.clear();
        spec.stand_in_tools = false;
        std::string error;
        ASSERT_TRUE(CreateTestMachine(spec, &root_, &error)) << error;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(Drive());
    }

    void TearDown() override
    {
        std::filesystem::current_path(previous_);
        unsetenv("WINSIM_ROOT");
        unsetenv(kTestOwnerVariable);
        RemoveTestMachine(root_);
    }

    // The Linux folder of drive C:, or of a path inside it ("Windows/System32").
    std::string Drive(const std::string& inside = std::string()) const
    {
        std::string drive = std::filesystem::canonical(root_).string() + "/drives/C";
        return inside.empty() ? drive : drive + "/" + inside;
    }

    // Writes a file as the machine's builders do: it and the folders made for it get their security at once.
    void WriteLinuxFile(const std::string& inside, const std::string& contents) const
    {
        std::filesystem::create_directories(std::filesystem::path(Drive(inside)).parent_path());
        std::ofstream(Drive(inside), std::ios::binary) << contents;
        std::string windows = "\\\\?\\C:\\" + inside;
        std::replace(windows.begin(), windows.end(), '/', '\\');
        winsim::MappedPath mapped;
        EXPECT_TRUE(winsim::MapPath(windows, &mapped) && winsim::FileSecurityAdopt(mapped))
            << windows << ": error " << GetLastError();
    }

    std::string ReadLinuxFile(const std::string& inside) const
    {
        std::ifstream file(Drive(inside), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::string root_;
    std::filesystem::path previous_;
};
