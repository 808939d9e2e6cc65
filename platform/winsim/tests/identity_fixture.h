// A fresh machine with its accounts (the built-in Administrator, sessions 0 and 1); the users, logons and tokens the
// identity tests make on it come from testing/session_users.h.
#pragma once

#include "advapi32/logon_sessions.h"
#include "ntdll/machine_sid.h"
#include "testing/session_users.h"
#include "machine_fixture.h"
#include "token_report.h"

#include <string>
#include <utility>
#include <vector>

class IdentityTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        std::string error;
        ASSERT_TRUE(winsim::AccountsCreateDefaults(&error)) << error;
    }

    static std::string DomainSid()
    {
        std::vector<BYTE> domain;
        EXPECT_TRUE(winsim::MachineDomainSid(&domain));
        return SidString(domain.data());
    }

    // `text` with every "{name}" of `values` replaced by its value.
    static std::string Filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), value);
            }
        }
        return text;
    }

    // The line of a privilege in the token's report ("privilege <luid> <attributes>"), or "absent".
    static std::string PrivilegeState(HANDLE token, DWORD luid)
    {
        std::string report = TokenReport(token);
        size_t at = report.find("privilege " + std::to_string(luid) + " ");
        return at == std::string::npos ? "absent" : report.substr(at, report.find('\n', at) - at);
    }

    static HANDLE OwnToken(DWORD access)
    {
        HANDLE token = nullptr;
        EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), access, &token)) << GetLastError();
        return token;
    }
};
