// CommandLineToArgvW: Windows' documented splitting rules, one LocalFree block, an empty line's module path.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Text = std::basic_string<WCHAR>;

Text Wide(const char* text)
{
    return Text(text, text + strlen(text));
}

std::vector<std::string> Split(const char* line)
{
    Text wide = Wide(line);
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
    std::vector<std::string> arguments;
    if (argv == nullptr) {
        return arguments;
    }
    for (int i = 0; i < count; ++i) {
        Text argument(argv[i]);
        arguments.emplace_back(argument.begin(), argument.end());
    }
    EXPECT_EQ(argv[count], nullptr);
    LocalFree(argv);
    return arguments;
}

TEST(CommandLineToArgv, FollowsTheDocumentedRules)
{
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    } cases[] = {
        {"install", {"install"}},
        {"INSTALL-run extra args", {"INSTALL-run", "extra", "args"}},
        {"\"C:\\Program Files\\a.exe\" b", {"C:\\Program Files\\a.exe", "b"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},          // 2n+1 backslashes and a quote
        {"p \"a\\\\\"b c", {"p", "a\\b", "c"}},    // 2n backslashes and a quote
        {"p a\\\\b", {"p", "a\\\\b"}},             // backslashes before anything else stay
        {"p \"a b\" \"\"", {"p", "a b", ""}},
        {"p\\\" x y", {"p\\ x y"}},              // the program name has no backslash rules
        {" x y", {"", "x", "y"}},                  // a leading blank: an empty program name
        {"p a   ", {"p", "a"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Split(c.line), c.arguments) << c.line;
    }
}

TEST(CommandLineToArgv, EmptyLineGivesTheModulePath)
{
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    WCHAR empty[1] = {0};
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(empty, &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(Text(argv[0]), Text(path, length));
    LocalFree(argv);
}

}  // namespace
