// MessageBoxW shows nothing: the box is recorded as the effect "message-box" (owner, type, caption and text, in
// quotes with C escapes) and answered at once with the machine setting "message_box_answer" when it names one of
// the box's buttons, else with its default button.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "core/recorded_effects.h"
#include "core/text_conversion.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// The buttons of each type (MB_OK to MB_CANCELTRYCONTINUE), left to right.
const int kButtons[][3] = {
    {IDOK, 0, 0},       {IDOK, IDCANCEL, 0},      {IDABORT, IDRETRY, IDIGNORE}, {IDYES, IDNO, IDCANCEL},
    {IDYES, IDNO, 0},   {IDRETRY, IDCANCEL, 0},   {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
};

std::string Quoted(LPCWSTR text)
{
    std::string plain = text != nullptr ? winsim::Utf8FromWide(text) : std::string();
    std::string quoted = "\"";
    for (char c : plain) {
        if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\r') {
            quoted += "\\r";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (c == '"' || c == '\\') {
            quoted += std::string("\\") + c;
        } else {
            quoted += c;
        }
    }
    return quoted + "\"";
}

}  // namespace

extern "C" int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    if (winsim::FailureInjected("MessageBoxW")) {
        return 0;
    }
    UINT kind = uType & 0xF;
    if (kind >= sizeof kButtons / sizeof kButtons[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char head[96];
    snprintf(head, sizeof head, "owner 0x%llx type 0x%08X caption ",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(hWnd)), uType);
    std::string detail = head + Quoted(lpCaption != nullptr ? lpCaption : u"Error") + " text " + Quoted(lpText);
    if (!winsim::StoreRecordEffectAlone("message-box", detail)) {
        return 0;
    }
    const int* buttons = kButtons[kind];
    size_t default_index = (uType >> 8) & 0xF;
    int answer = default_index < 3 && buttons[default_index] != 0 ? buttons[default_index] : buttons[0];
    int set = atoi(winsim::MachineSetting("message_box_answer", "0").c_str());
    for (int i = 0; i < 3; ++i) {
        answer = set != 0 && buttons[i] == set ? set : answer;
    }
    return answer;
}
