// Identifiers of Pealwick's resources and of its dialog's controls, shared by the .rc file and the code.
#pragma once

#define IDI_PEALWICK 101
#define IDD_REBOOT_REQUEST 102
#define IDC_REBOOT_TEXT 103
#define IDC_REBOOT_NOW 104
#define IDC_POSTPONE 105
