// The volume GUID path of a mounted root, as the tests pass it to programs on their command lines.
#pragma once

#include <windows.h>

#include "core/text_conversion.h"

#include <gtest/gtest.h>

#include <string>

// "\\?\Volume{...}" of a root ("D:\", a mounted folder), without its trailing backslash.
inline std::string GuidPathOf(const WCHAR* root)
{
    WCHAR name[50] = {};
    EXPECT_TRUE(GetVolumeNameForVolumeMountPointW(root, name, 50)) << GetLastError();
    std::string path = winsim::Utf8FromWide(name);
    return path.substr(0, path.size() - 1);
}
