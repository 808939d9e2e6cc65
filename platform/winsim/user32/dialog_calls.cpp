// Dialogs from RT_DIALOG resources: CreateDialogParamW lays the template out in pixels from its dialog units and
// font, IsDialogMessageW gives the dialog its keyboard (Tab, Enter, Escape).
//
// Fonts: at 96 dots per inch the dialog font's average character is 6 by 13 pixels at 8 points (scaled with the
// point size); without DS_SETFONT the system font's 8 by 16. A dialog unit is a quarter of the width and an eighth
// of the height.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "dialog_template.h"
#include "message_queue.h"
#include "window_procs.h"
#include "window_records.h"

using namespace winsim;

namespace {

// Base units in pixels for an 8-point dialog font, scaled linearly with point size. For example, 9
// points gives 6*9/8 = 6.75, rounded to 7 wide, and 13*9/8 = 14.625, rounded to 15 high.
constexpr int kFontWidthAt8 = 6;
constexpr int kFontHeightAt8 = 13;
// Used when the template has no DS_SETFONT.
constexpr int kSystemFontWidth = 8;
constexpr int kSystemFontHeight = 16;

// a * b / c rounded half away from zero, for the non-negative and negative values of a layout.
LONG Scale(LONG a, LONG b, LONG c)
{
    // The product is taken in 64 bits so it cannot overflow before the division; c must be
    // positive. Example: Scale(5, 6, 4) = (30+2)/4 = 8 and Scale(-5, 6, 4) = (-30-2)/4 = -8.
    long long product = static_cast<long long>(a) * b;
    long long half = c / 2;
    return static_cast<LONG>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// x and cx count quarters of base_x, y and cy eighths of base_y. Right and bottom are the rounded
// origin plus the separately rounded size: x=10, cx=50, base_x=6 gives left 15 and right 15+75 =
// 90.
RECT Pixels(short x, short y, short cx, short cy, int base_x, int base_y)
{
    LONG left = Scale(x, base_x, 4);
    LONG top = Scale(y, base_y, 8);
    return RECT{left, top, left + Scale(cx, base_x, 4), top + Scale(cy, base_y, 8)};
}

// True for the dialog itself or a direct child; grandchildren and null do not count.
bool IsDialogOrChild(HWND dialog, HWND hwnd)
{
    if (hwnd == dialog) {
        return true;
    }
    WindowRecord record;
    return hwnd != nullptr && WindowRead(hwnd, &record) && record.parent == dialog;
}

// Enter: the focused push button, else the default button (IDOK when there is none); a disabled one does nothing.
void PressDefault(HWND dialog)
{
    HWND focus = GetFocus();
    int id = 0;
    WindowRecord record;
    // The focused window counts only if it is a direct child of this dialog whose WM_GETDLGCODE
    // answer marks it as a push button.
    if (focus != nullptr && focus != dialog && WindowRead(focus, &record) && record.parent == dialog &&
        (WindowSend(focus, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
        id = record.control_id;
    } else {
        LRESULT defined = WindowSend(dialog, DM_GETDEFID, 0, 0);
        // DM_GETDEFID puts DC_HASDEFID in the high word when a default id is set; otherwise IDOK
        // is used.
        id = HIWORD(defined) == DC_HASDEFID ? LOWORD(defined) : IDOK;
    }
    HWND control = GetDlgItem(dialog, id);
    // Only a control that exists and is disabled blocks the press; a missing control still gets
    // WM_COMMAND, with a null control handle.
    if (control != nullptr && WindowRead(control, &record) && (record.style & WS_DISABLED) != 0) {
        return;
    }
    WindowSend(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

// Undoes a half-built dialog: drops each control's local entry and the frame's, then deletes the
// frame's record.
void DestroyPartial(HWND dialog)
{
    std::vector<WindowRecord> controls;
    WindowChildren(dialog, 0, &controls);
    for (const WindowRecord& control : controls) {
        LocalWindowRemove(control.hwnd);
    }
    LocalWindowRemove(dialog);
    WindowDeleteRecord(dialog);
}

}  // namespace

extern "C" HWND WINAPI CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                          DLGPROC lpDialogFunc, LPARAM dwInitParam)
{
    if (FailureInjected("CreateDialogParamW")) {
        return nullptr;
    }
    HRSRC resource = FindResourceW(hInstance, lpTemplateName, RT_DIALOG);
    if (resource == nullptr) {
        return nullptr;
    }
    DialogTemplate dialog;
    if (!DialogTemplateParse(static_cast<const BYTE*>(LockResource(LoadResource(hInstance, resource))),
                             SizeofResource(hInstance, resource), &dialog)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    if (!QueueEnsure()) {
        return nullptr;
    }
    LocalWindow local;
    local.procedure = WindowClassProcedure("#32770");
    local.dialog_procedure = lpDialogFunc;
    // Zero means no default button has been found yet; the item loop fills it in.
    local.default_id = 0;
    if ((dialog.style & DS_SETFONT) != 0) {
        local.base_x = Scale(dialog.point_size, kFontWidthAt8, 8);
        local.base_y = Scale(dialog.point_size, kFontHeightAt8, 8);
    } else {
        local.base_x = kSystemFontWidth;
        local.base_y = kSystemFontHeight;
    }
    WindowRecord frame;
    frame.class_name = "#32770";
    frame.text = dialog.caption;
    // Created hidden; the template's WS_VISIBLE is applied only after WM_INITDIALOG, below.
    frame.style = dialog.style & ~WS_VISIBLE;
    frame.ex_style = dialog.ex_style;
    // Only a WS_CHILD dialog takes hWndParent as its parent; otherwise the frame has none.
    frame.parent = (dialog.style & WS_CHILD) != 0 ? hWndParent : nullptr;
    // The template gives the client area; the window adds its frame around it.
    frame.rect = Pixels(dialog.x, dialog.y, dialog.cx, dialog.cy, local.base_x, local.base_y);
    // The frame edges grow only right and bottom, so the client area keeps the template's size and
    // the origin stays at the template's x and y.
    RECT edges = WindowFrame(frame.style, frame.ex_style);
    frame.rect.right += edges.left + edges.right;
    frame.rect.bottom += edges.top + edges.bottom;
    if (!WindowCreateRecord(&frame)) {
        return nullptr;
    }
    // Added now so the frame is known while controls are built; it is set again below with the
    // final default id.
    LocalWindowAdd(frame.hwnd, local);
    HWND first_stop = nullptr;
    for (const DialogItem& item : dialog.items) {
        WindowRecord control;
        control.class_name = item.class_name;
        control.text = item.text;
        control.style = item.style;
        control.ex_style = item.ex_style;
        control.control_id = item.id;
        control.parent = frame.hwnd;
        control.rect = Pixels(item.x, item.y, item.cx, item.cy, local.base_x, local.base_y);
        LocalWindow procedures;
        procedures.procedure = WindowClassProcedure(control.class_name.c_str());
        // An unknown control class aborts the whole dialog and removes what was built so far.
        if (procedures.procedure == nullptr) {
            DestroyPartial(frame.hwnd);
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        if (!WindowCreateRecord(&control)) {
            DestroyPartial(frame.hwnd);
            return nullptr;
        }
        LocalWindowAdd(control.hwnd, procedures);
        // Only the first Button with style BS_DEFPUSHBUTTON becomes the default id.
        if (control.class_name == "Button" && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON && local.default_id == 0) {
            local.default_id = item.id;
        }
        // The first control that is a tab stop and not disabled; it is passed as WM_INITDIALOG's
        // wParam.
        if (first_stop == nullptr && (item.style & (WS_TABSTOP | WS_DISABLED)) == WS_TABSTOP) {
            first_stop = control.hwnd;
        }
    }
    if (local.default_id == 0) {
        local.default_id = IDOK;
    }
    // Stored before WM_INITDIALOG, so MapDialogRect called from the dialog procedure already finds
    // the base units.
    LocalWindowSet(frame.hwnd, local);
    // Focus moves to the first tab stop only when the procedure returns non-FALSE and such a
    // control exists.
    if (WindowSend(frame.hwnd, WM_INITDIALOG, reinterpret_cast<WPARAM>(first_stop), dwInitParam) != FALSE &&
        first_stop != nullptr) {
        SetFocus(first_stop);
    }
    // The IsWindow checks cover a dialog destroyed during WM_INITDIALOG; in that case it is not
    // shown and null is returned.
    if ((dialog.style & WS_VISIBLE) != 0 && IsWindow(frame.hwnd)) {
        ShowWindow(frame.hwnd, SW_SHOWNORMAL);
    }
    return IsWindow(frame.hwnd) ? frame.hwnd : nullptr;
}

extern "C" BOOL WINAPI IsDialogMessageW(HWND hDlg, LPMSG lpMsg)
{
    // Messages for unrelated windows are left to the caller's loop.
    if (lpMsg == nullptr || hDlg == nullptr || !IsDialogOrChild(hDlg, lpMsg->hwnd)) {
        return FALSE;
    }
    // Only Tab, Enter and Escape key-downs are handled here; Tab sends WM_NEXTDLGCTL with wParam
    // 0, meaning the next control. Every other message, key-ups included, is dispatched and still
    // reported as handled.
    if (lpMsg->message == WM_KEYDOWN) {
        switch (lpMsg->wParam) {
        case VK_TAB:
            WindowSend(hDlg, WM_NEXTDLGCTL, 0, 0);
            return TRUE;
        case VK_RETURN:
            PressDefault(hDlg);
            return TRUE;
        case VK_ESCAPE:
            // Escape always sends IDCANCEL, even when no such control exists, in which case the
            // control handle is null.
            WindowSend(hDlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                       reinterpret_cast<LPARAM>(GetDlgItem(hDlg, IDCANCEL)));
            return TRUE;
        default:
            break;
        }
    }
    DispatchMessageW(lpMsg);
    return TRUE;
}

// Each edge is scaled on its own, unlike Pixels, which adds a scaled size to the scaled origin.
// With left 1, right 2 and base_x 6, this gives right 3, while Pixels with x 1 and cx 1 gives 2+2
// = 4.
extern "C" BOOL WINAPI MapDialogRect(HWND hDlg, LPRECT lpRect)
{
    LocalWindow local;
    // Works only on windows that have a local entry with a dialog procedure; anything else fails
    // as an invalid handle.
    if (lpRect == nullptr || !LocalWindowGet(hDlg, &local) || local.dialog_procedure == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *lpRect = RECT{Scale(lpRect->left, local.base_x, 4), Scale(lpRect->top, local.base_y, 8),
                   Scale(lpRect->right, local.base_x, 4), Scale(lpRect->bottom, local.base_y, 8)};
    return TRUE;
}

extern "C" HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem)
{
    std::vector<WindowRecord> controls;
    WindowRecord dialog;
    // The dialog must be readable; after that, the first child with the id, in listing order,
    // wins.
    if (!WindowRead(hDlg, &dialog) || !WindowChildren(hDlg, 0, &controls)) {
        return nullptr;
    }
    for (const WindowRecord& control : controls) {
        if (control.control_id == nIDDlgItem) {
            return control.hwnd;
        }
    }
    // Only the not-found case sets ERROR_CONTROL_ID_NOT_FOUND; an unreadable dialog returns null
    // with whatever error the reads left.
    SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}

extern "C" int WINAPI GetDlgCtrlID(HWND hWnd)
{
    WindowRecord record;
    // Returns 0 both for an unknown window and for a control whose id is 0.
    return WindowRead(hWnd, &record) ? record.control_id : 0;
}

extern "C" BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    return control != nullptr && SetWindowTextW(control, lpString);
}

extern "C" UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax)
{
    HWND control = GetDlgItem(hDlg, nIDDlgItem);
    if (control == nullptr) {
        // A missing control still empties a usable buffer, so the caller reads an empty string.
        if (lpString != nullptr && cchMax > 0) {
            lpString[0] = 0;
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowTextW(control, lpString, cchMax));
}
