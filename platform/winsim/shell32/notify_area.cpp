// Shell_NotifyIconW over the store part "notify_icons". A record is read up to its cbSize: the version-1 layout has
// a 64-character tip and no balloon; the balloon fields and the 128-character tip come with the version-2 layout.
#include "notify_area.h"

#include <shellapi.h>

#include "core/failure_injection.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "user32/desktop_user.h"
#include "user32/icon_images.h"
#include "user32/message_queue.h"
#include "user32/window_records.h"

#include <stddef.h>
#include <string.h>

namespace winsim {
namespace {

// One row per icon, unique by window and id; seq grows with each insert, so ordering by it gives
// the order in which icons were added.
const char* const kNotifySteps[] = {
    "CREATE TABLE notify_icons ("
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  session INTEGER NOT NULL,"
    "  hwnd INTEGER NOT NULL,"
    "  id INTEGER NOT NULL,"
    "  callback INTEGER NOT NULL,"
    "  version INTEGER NOT NULL,"
    "  icon TEXT NOT NULL,"
    "  tip TEXT NOT NULL,"
    "  info TEXT NOT NULL,"
    "  info_title TEXT NOT NULL,"
    "  info_flags INTEGER NOT NULL,"
    "  balloon_shown INTEGER NOT NULL,"
    "  balloons INTEGER NOT NULL,"
    "  UNIQUE (hwnd, id));",
};

const SchemaPart kNotifySchema = {"notify_icons", kNotifySteps, 1};
// Null-terminated list, given to the module both as its tables and as reboot_clears.
const char* const kNotifyTables[] = {"notify_icons", nullptr};

// Bytes up to the end of a 64-character tip; Shell_NotifyIconW rejects any smaller cbSize before
// reading further.
constexpr size_t kVersion1Size = offsetof(NOTIFYICONDATAW, szTip) + 64 * sizeof(WCHAR);
// Everything before guidItem; a cbSize at least this large carries the 128-character tip and the
// balloon fields, which TakeFields reads only then.
constexpr size_t kVersion2Size = offsetof(NOTIFYICONDATAW, guidItem);

// A fixed buffer's text up to its terminator or its end.
std::string BufferText(const WCHAR* buffer, size_t capacity)
{
    // Counting stops at the capacity, so a buffer filled without a terminator yields exactly
    // `capacity` characters and nothing past it is read.
    size_t length = 0;
    while (length < capacity && buffer[length] != 0) {
        ++length;
    }
    return Utf8FromWide(buffer, length);
}

// False when no row holds this window and id; hwnd and id come from the arguments, not from the
// row.
bool ReadIcon(sqlite3* db, HWND hwnd, UINT id, NotifyIcon* icon)
{
    SqlStatement row(db,
                     "SELECT session, callback, version, icon, tip, info, info_title, info_flags, balloon_shown,"
                     " balloons FROM notify_icons WHERE hwnd = ?1 AND id = ?2");
    if (!row.Bind(WindowHandleValue(hwnd)).Bind(id).Next()) {
        return false;
    }
    icon->hwnd = hwnd;
    icon->id = id;
    icon->session = static_cast<DWORD>(row.Int(0));
    icon->callback = static_cast<UINT>(row.Int(1));
    icon->version = static_cast<UINT>(row.Int(2));
    icon->icon = row.Text(3);
    icon->tip = row.Text(4);
    icon->info = row.Text(5);
    icon->info_title = row.Text(6);
    icon->info_flags = static_cast<DWORD>(row.Int(7));
    icon->balloon_shown = row.Int(8) != 0;
    icon->balloons = static_cast<int>(row.Int(9));
    return true;
}

bool WriteIcon(sqlite3* db, const NotifyIcon& icon, bool add)
{
    // Both statements bind the same twelve values in one order, with the key last as ?11 and ?12,
    // so a single Bind chain serves insert and update.
    SqlStatement write(db, add ? "INSERT INTO notify_icons (session, callback, version, icon, tip, info, info_title,"
                                 " info_flags, balloon_shown, balloons, hwnd, id)"
                                 " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
                               : "UPDATE notify_icons SET session = ?1, callback = ?2, version = ?3, icon = ?4,"
                                 " tip = ?5, info = ?6, info_title = ?7, info_flags = ?8, balloon_shown = ?9,"
                                 " balloons = ?10 WHERE hwnd = ?11 AND id = ?12");
    return write.Bind(icon.session)
        .Bind(icon.callback)
        .Bind(icon.version)
        .Bind(icon.icon)
        .Bind(icon.tip)
        .Bind(icon.info)
        .Bind(icon.info_title)
        .Bind(icon.info_flags)
        .Bind(icon.balloon_shown ? 1 : 0)
        .Bind(icon.balloons)
        .Bind(WindowHandleValue(icon.hwnd))
        .Bind(icon.id)
        .Run();
}

// The fields the record's flags name, read up to its size.
void TakeFields(const NOTIFYICONDATAW& data, NotifyIcon* icon)
{
    // Fields whose flag is clear keep their earlier values: the stored ones on modify, the
    // NotifyIcon defaults on add.
    if ((data.uFlags & NIF_MESSAGE) != 0) {
        icon->callback = data.uCallbackMessage;
    }
    if ((data.uFlags & NIF_ICON) != 0) {
        icon->icon.clear();
        IconDescription(data.hIcon, &icon->icon);
    }
    if ((data.uFlags & NIF_TIP) != 0) {
        // The tip's capacity follows the record size: 128 characters for a version-2 record, else
        // 64.
        icon->tip = BufferText(data.szTip, data.cbSize >= kVersion2Size ? 128 : 64);
    }
    // A version-1 record's NIF_INFO is ignored; an empty info hides the balloon without adding to
    // the count of balloons shown.
    if ((data.uFlags & NIF_INFO) != 0 && data.cbSize >= kVersion2Size) {
        icon->info = BufferText(data.szInfo, 256);
        icon->info_title = BufferText(data.szInfoTitle, 64);
        icon->info_flags = data.dwInfoFlags;
        icon->balloon_shown = !icon->info.empty();
        icon->balloons += icon->balloon_shown ? 1 : 0;
    }
}

bool Change(DWORD message, const NOTIFYICONDATAW& data)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kNotifySchema)) {
        return false;
    }
    NotifyIcon icon;
    bool exists = ReadIcon(transaction.db, data.hWnd, data.uID, &icon);
    // Fails when adding an icon that exists, or when any other message names one that does not;
    // for example NIM_ADD on an existing pair gives true == true.
    if (exists == (message == NIM_ADD)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    switch (message) {
    case NIM_ADD:
        // The icon belongs to the caller's own session, which SessionNotifyIcons and ShellRestart
        // select on.
        icon.session = WindowOwnSession();
        icon.hwnd = data.hWnd;
        icon.id = data.uID;
        TakeFields(data, &icon);
        return WriteIcon(transaction.db, icon, true) && transaction.Commit();
    case NIM_MODIFY:
        TakeFields(data, &icon);
        return WriteIcon(transaction.db, icon, false) && transaction.Commit();
    case NIM_DELETE: {
        SqlStatement remove(transaction.db, "DELETE FROM notify_icons WHERE hwnd = ?1 AND id = ?2");
        return remove.Bind(WindowHandleValue(data.hWnd)).Bind(data.uID).Run() && transaction.Commit();
    }
    case NIM_SETVERSION:
        // Only version 0, NOTIFYICON_VERSION or NOTIFYICON_VERSION_4 is stored; the version
        // chooses the callback layout in Callback and the extra events on clicks.
        if (data.uVersion != 0 && data.uVersion != NOTIFYICON_VERSION && data.uVersion != NOTIFYICON_VERSION_4) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        icon.version = data.uVersion;
        return WriteIcon(transaction.db, icon, false) && transaction.Commit();
    // Nothing is stored, and the transaction ends without a commit.
    case NIM_SETFOCUS:
        return true;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
}

bool FindIcon(HWND hwnd, UINT id, NotifyIcon* icon)
{
    StoreTransaction transaction;
    // An icon whose window no longer exists counts as absent, although its row remains.
    return transaction.Begin(&kNotifySchema, false) && ReadIcon(transaction.db, hwnd, id, icon) && IsWindow(hwnd);
}

// The callback message of an event as the icon's version gives it.
MSG Callback(const NotifyIcon& icon, UINT event)
{
    // Version 4 packs the event into the low word of lParam and the id into the high word, with
    // wParam 0; id 7 with WM_LBUTTONUP gives lParam 0x00070202. Older versions pass the id in
    // wParam and the event in lParam.
    if (icon.version >= NOTIFYICON_VERSION_4) {
        return MSG{icon.hwnd, icon.callback, 0, MAKELPARAM(event, icon.id), MessageTime(), {0, 0}};
    }
    return MSG{icon.hwnd, icon.callback, icon.id, static_cast<LPARAM>(event), MessageTime(), {0, 0}};
}

DWORD Notify(const NotifyIcon& icon, const std::vector<UINT>& events)
{
    std::vector<MSG> messages;
    for (UINT event : events) {
        messages.push_back(Callback(icon, event));
    }
    // An icon without a callback message receives nothing, and that counts as success.
    return icon.callback == 0 ? ERROR_SUCCESS : UserDeliver(icon.hwnd, messages, false);
}

}  // namespace

extern const MachineModule kNotifyIconModule = {.name = "notification area",
                                                .schema = &kNotifySchema,
                                                .tables = kNotifyTables,
                                                .reboot_clears = kNotifyTables};

// Keys are gathered and the transaction is closed first, because FindIcon opens its own
// transaction for each icon; icons whose windows have gone are skipped.
bool SessionNotifyIcons(DWORD session, std::vector<NotifyIcon>* icons)
{
    icons->clear();
    std::vector<std::pair<HWND, UINT>> keys;
    {
        StoreTransaction transaction;
        if (!transaction.Begin(&kNotifySchema, false)) {
            return false;
        }
        SqlStatement rows(transaction.db, "SELECT hwnd, id FROM notify_icons WHERE session = ?1 ORDER BY seq");
        rows.Bind(session);
        while (rows.Next()) {
            keys.emplace_back(WindowOfHandleValue(rows.Int(0)),
                              static_cast<UINT>(rows.Int(1)));
        }
        if (rows.Failed()) {
            return false;
        }
    }
    for (const auto& [hwnd, id] : keys) {
        NotifyIcon icon;
        if (FindIcon(hwnd, id, &icon)) {
            icons->push_back(icon);
        }
    }
    return true;
}

DWORD UserClickNotifyIcon(HWND hwnd, UINT id)
{
    NotifyIcon icon;
    if (!FindIcon(hwnd, id, &icon)) {
        return ERROR_FILE_NOT_FOUND;
    }
    // From NOTIFYICON_VERSION on, a click also ends with NIN_SELECT after the button pair.
    if (icon.version >= NOTIFYICON_VERSION) {
        return Notify(icon, {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT});
    }
    return Notify(icon, {WM_LBUTTONDOWN, WM_LBUTTONUP});
}

DWORD UserClickBalloon(HWND hwnd, UINT id)
{
    NotifyIcon icon;
    if (!FindIcon(hwnd, id, &icon) || !icon.balloon_shown) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The cleared flag is stored before the message is delivered, so a second click on the same
    // balloon returns ERROR_FILE_NOT_FOUND.
    icon.balloon_shown = false;
    {
        StoreTransaction transaction;
        if (!transaction.Begin(&kNotifySchema) || !WriteIcon(transaction.db, icon, false) || !transaction.Commit()) {
            return GetLastError();
        }
    }
    // Icons below NOTIFYICON_VERSION get no balloon-click message; the balloon is still dismissed.
    return icon.version >= NOTIFYICON_VERSION ? Notify(icon, {NIN_BALLOONUSERCLICK}) : ERROR_SUCCESS;
}

// Forgets the session's icons, then posts the registered "TaskbarCreated" message to each window
// that WindowChildren lists for the session with no parent, so that programs can add their icons
// again.
DWORD ShellRestart(DWORD session)
{
    {
        StoreTransaction transaction;
        if (!transaction.Begin(&kNotifySchema) ||
            !StoreExec(transaction.db, "DELETE FROM notify_icons WHERE session = ?1",
                       {std::to_string(session).c_str()}) ||
            !transaction.Commit()) {
            return GetLastError();
        }
    }
    // Registration gives 0 on failure, and the error from GetLastError is then returned.
    UINT created = WindowMessageRegister("TaskbarCreated");
    std::vector<WindowRecord> windows;
    if (created == 0 || !WindowChildren(nullptr, session, &windows)) {
        return GetLastError();
    }
    for (const WindowRecord& window : windows) {
        UserDeliver(window.hwnd, {MSG{window.hwnd, created, 0, 0, MessageTime(), {0, 0}}}, false);
    }
    return ERROR_SUCCESS;
}

}  // namespace winsim

extern "C" BOOL WINAPI Shell_NotifyIconW(DWORD dwMessage, PNOTIFYICONDATAW lpData)
{
    if (winsim::FailureInjected("Shell_NotifyIconW")) {
        return FALSE;
    }
    // A record shorter than the version-1 layout is rejected before any field beyond cbSize is
    // read.
    if (lpData == nullptr || lpData->cbSize < winsim::kVersion1Size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(lpData->hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Copies at most sizeof data: a larger caller record is cut short, and a smaller one leaves
    // the zero-filled tail, so fields the caller did not supply read as zero.
    NOTIFYICONDATAW data = {};
    memcpy(&data, lpData, lpData->cbSize < sizeof data ? lpData->cbSize : sizeof data);
    return winsim::Change(dwMessage, data) ? TRUE : FALSE;
}
