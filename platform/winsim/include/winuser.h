// Window messages the stand-in records: broadcasts to every top-level window.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD_PTR* PDWORD_PTR;

#define HWND_BROADCAST ((HWND)0xffff)
#define WM_SETTINGCHANGE 0x001A
#define SMTO_NORMAL 0x0000
#define SMTO_BLOCK 0x0001
#define SMTO_ABORTIFHUNG 0x0002

LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                                   PDWORD_PTR lpdwResult);

#ifdef __cplusplus
}
#endif
