/*
 * Stores every window of the machine as rows of a shared SQL store, so any process can read and
 * change them. Further tables hold the focus per thread, the foreground per session and registered
 * message names. Each call opens its own StoreTransaction, runs one statement or query, and
 * commits, and a row whose owning process has ended is treated as absent. Handles are derived from
 * row ids, rectangles are kept as origin and size, and a child's position becomes screen
 * coordinates by walking its parents.
 */
#include "window_records.h"

#include "core/case_folding.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "kernel32/process_object.h"
#include "ntdll/token_object.h"

#include <signal.h>
#include <string.h>

namespace winsim {
namespace {

// windows.parent holds the parent's raw handle value, which lets a subtree be found by arithmetic
// on ids.
const char* const kWindowSteps[] = {
    "CREATE TABLE windows ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  pid INTEGER NOT NULL,"
    "  start_time INTEGER NOT NULL,"
    "  tid INTEGER NOT NULL,"
    "  session INTEGER NOT NULL,"
    "  parent INTEGER NOT NULL,"  // the parent's handle value, 0 for a top-level window
    "  class TEXT NOT NULL,"
    "  text TEXT NOT NULL,"
    "  style INTEGER NOT NULL,"
    "  ex_style INTEGER NOT NULL,"
    "  control_id INTEGER NOT NULL,"
    "  x INTEGER NOT NULL, y INTEGER NOT NULL, cx INTEGER NOT NULL, cy INTEGER NOT NULL);"
    "CREATE TABLE window_threads (tid INTEGER PRIMARY KEY, focus INTEGER NOT NULL);"
    "CREATE TABLE window_desktops (session INTEGER PRIMARY KEY, foreground INTEGER NOT NULL);"
    "CREATE TABLE window_message_names ("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  name TEXT NOT NULL,"
    "  name_key TEXT NOT NULL UNIQUE);",
};

const SchemaPart kWindowSchema = {"windows", kWindowSteps, 1};

// Handles are even values above HWND_BROADCAST; ids are never reused while the machine runs.
constexpr long long kHandleBase = 0x10000;
// Registered messages are numbered from 0xC000 to 0xFFFF, which leaves room for 16384 names.
constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;

// The frame of a window: a caption bar 22 pixels high and a 3-pixel dialog frame, or a 1-pixel border.
constexpr LONG kCaptionHeight = 22;
constexpr LONG kDialogFrame = 3;

// Id 1 gives 0x10002 and id 3 gives 0x10006.
HWND HandleOfId(long long id)
{
    return WindowOfHandleValue(kHandleBase + 2 * id);
}

bool IdOfHandle(HWND hwnd, long long* id)
{
    long long value = WindowHandleValue(hwnd);
    // Rejects values below the first handle and odd offsets, so null or 0x10003 never reach the
    // store; 0x10006 gives id 3.
    if (value < kHandleBase + 2 || (value - kHandleBase) % 2 != 0) {
        return false;
    }
    *id = (value - kHandleBase) / 2;
    return true;
}

constexpr const char* kColumns =
    "SELECT id, pid, start_time, tid, session, parent, class, text, style, ex_style, control_id, x, y, cx, cy "
    "FROM windows ";

// A row of kColumns; false when its owner has ended.
bool RowRecord(const SqlStatement& row, WindowRecord* record)
{
    // The owner is identified by pid and start time together; a row whose owner has ended is
    // skipped as if absent.
    if (!ProcessAlive(row.Int(1), row.Int(2))) {
        return false;
    }
    record->hwnd = HandleOfId(row.Int(0));
    record->pid = static_cast<DWORD>(row.Int(1));
    record->tid = static_cast<DWORD>(row.Int(3));
    record->session = static_cast<DWORD>(row.Int(4));
    record->parent = WindowOfHandleValue(row.Int(5));
    record->class_name = row.Text(6);
    record->text = row.Text(7);
    record->style = static_cast<DWORD>(row.Int(8));
    record->ex_style = static_cast<DWORD>(row.Int(9));
    record->control_id = static_cast<int>(row.Int(10));
    record->rect.left = static_cast<LONG>(row.Int(11));
    record->rect.top = static_cast<LONG>(row.Int(12));
    // Columns 11 to 14 hold origin and size, and right and bottom are rebuilt from them.
    record->rect.right = record->rect.left + static_cast<LONG>(row.Int(13));
    record->rect.bottom = record->rect.top + static_cast<LONG>(row.Int(14));
    return true;
}

// Runs a change of one window: ?1 is its id, ?2 onward the values.
bool ChangeWindow(HWND hwnd, const char* sql, std::initializer_list<std::string> values)
{
    long long id = 0;
    if (!IdOfHandle(hwnd, &id)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema)) {
        return false;
    }
    // Every value is bound as text; SQLite's type affinity stores numeric text in an INTEGER
    // column as an integer.
    SqlStatement change(transaction.db, sql);
    change.Bind(id);
    for (const std::string& value : values) {
        change.Bind(value);
    }
    return change.Run() && transaction.Commit();
}

// Null-terminated, and given to the module both as its tables and as reboot_clears.
const char* const kWindowTables[] = {"windows", "window_threads", "window_desktops", "window_message_names", nullptr};

}  // namespace

extern const MachineModule kWindowModule = {.name = "windows",
                                            .schema = &kWindowSchema,
                                            .tables = kWindowTables,
                                            .reboot_clears = kWindowTables};

DWORD WindowOwnSession()
{
    return ProcessTokenContents().session_id;
}

bool WindowCreateRecord(WindowRecord* record)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema)) {
        return false;
    }
    // The owner fields are overwritten with the caller's process, thread and session, whatever the
    // caller set.
    record->pid = GetCurrentProcessId();
    record->tid = GetCurrentThreadId();
    record->session = WindowOwnSession();
    SqlStatement insert(transaction.db,
                        "INSERT INTO windows (pid, start_time, tid, session, parent, class, text, style, ex_style,"
                        " control_id, x, y, cx, cy) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13,"
                        " ?14)");
    insert.Bind(record->pid)
        .Bind(static_cast<long long>(OwnStartTime()))
        .Bind(record->tid)
        .Bind(record->session)
        .Bind(WindowHandleValue(record->parent))
        .Bind(record->class_name)
        .Bind(record->text)
        .Bind(record->style)
        .Bind(record->ex_style)
        .Bind(record->control_id)
        .Bind(record->rect.left)
        .Bind(record->rect.top)
        .Bind(record->rect.right - record->rect.left)
        .Bind(record->rect.bottom - record->rect.top);
    if (!insert.Run()) {
        return false;
    }
    // The handle exists only after the insert, derived from the new row id, and is written back
    // into the record.
    record->hwnd = HandleOfId(sqlite3_last_insert_rowid(transaction.db));
    return transaction.Commit();
}

bool WindowRead(HWND hwnd, WindowRecord* record)
{
    long long id = 0;
    if (IdOfHandle(hwnd, &id)) {
        StoreTransaction transaction;
        if (!transaction.Begin(&kWindowSchema, false)) {
            return false;
        }
        SqlStatement row(transaction.db, (std::string(kColumns) + "WHERE id = ?1").c_str());
        // A dead owner gives ERROR_INVALID_WINDOW_HANDLE, just like an unknown id.
        if (row.Bind(id).Next() && RowRecord(row, record)) {
            return true;
        }
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

bool WindowDeleteRecord(HWND hwnd)
{
    // The query starts from the window's id, and ?2 is kHandleBase. It adds each row whose parent
    // equals ?2 plus twice a collected id, which is the handle of a collected window, so the
    // window and all its descendants go in one statement.
    return ChangeWindow(hwnd,
                        "WITH RECURSIVE doomed(id) AS (SELECT ?1 UNION ALL SELECT windows.id FROM windows"
                        " JOIN doomed ON windows.parent = ?2 + 2 * doomed.id)"
                        " DELETE FROM windows WHERE id IN (SELECT id FROM doomed)",
                        {std::to_string(kHandleBase)});
}

bool WindowWriteText(HWND hwnd, const std::string& text)
{
    return ChangeWindow(hwnd, "UPDATE windows SET text = ?2 WHERE id = ?1", {text});
}

bool WindowWriteStyle(HWND hwnd, DWORD style)
{
    return ChangeWindow(hwnd, "UPDATE windows SET style = ?2 WHERE id = ?1", {std::to_string(style)});
}

bool WindowWriteRect(HWND hwnd, const RECT& rect)
{
    return ChangeWindow(hwnd, "UPDATE windows SET x = ?2, y = ?3, cx = ?4, cy = ?5 WHERE id = ?1",
                        {std::to_string(rect.left), std::to_string(rect.top), std::to_string(rect.right - rect.left),
                         std::to_string(rect.bottom - rect.top)});
}

bool WindowChildren(HWND parent, DWORD session, std::vector<WindowRecord>* children)
{
    children->clear();
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema, false)) {
        return false;
    }
    // Parent 0 means top-level, and then only rows of the given session match. For a real parent,
    // all its children match whatever their session. Ordering by id gives creation order.
    SqlStatement rows(transaction.db, (std::string(kColumns) + "WHERE parent = ?1 AND (?1 != 0 OR session = ?2) "
                                                               "ORDER BY id").c_str());
    rows.Bind(WindowHandleValue(parent)).Bind(session);
    while (rows.Next()) {
        WindowRecord record;
        if (RowRecord(rows, &record)) {
            children->push_back(record);
        }
    }
    // Rows of ended owners are dropped silently; the result is false only when the query fails.
    return !rows.Failed();
}

bool WindowClientScreenRect(const WindowRecord& record, RECT* rect)
{
    RECT window;
    if (!WindowScreenRect(record, &window)) {
        return false;
    }
    // The client area is the window rectangle less WindowFrame's insets on each side.
    RECT frame = WindowFrame(record.style, record.ex_style);
    *rect = RECT{window.left + frame.left, window.top + frame.top, window.right - frame.right,
                 window.bottom - frame.bottom};
    return true;
}

bool WindowScreenRect(const WindowRecord& record, RECT* rect)
{
    *rect = record.rect;
    // A top-level rectangle is already in screen coordinates. A child's is offset by its parent's
    // client origin, found recursively. For a captioned parent at (100,100)-(400,300), the client
    // starts at (103,125), and a child at (10,10)-(60,30) lands at (113,135)-(163,155).
    if (record.parent == nullptr) {
        return true;
    }
    WindowRecord parent;
    RECT client;
    if (!WindowRead(record.parent, &parent) || !WindowClientScreenRect(parent, &client)) {
        return false;
    }
    *rect = RECT{client.left + rect->left, client.top + rect->top, client.left + rect->right,
                 client.top + rect->bottom};
    return true;
}

bool WindowShown(const WindowRecord& record)
{
    WindowRecord at = record;
    for (;;) {
        if ((at.style & WS_VISIBLE) == 0) {
            return false;
        }
        if (at.parent == nullptr) {
            return true;
        }
        // An ancestor that cannot be read makes the window count as hidden.
        if (!WindowRead(at.parent, &at)) {
            return false;
        }
    }
}

HWND WindowThreadFocus(DWORD tid)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema, false)) {
        return nullptr;
    }
    SqlStatement row(transaction.db, "SELECT focus FROM window_threads WHERE tid = ?1");
    // A thread with no row has no focus.
    return row.Bind(tid).Next() ? WindowOfHandleValue(row.Int(0)) : nullptr;
}

bool WindowSetThreadFocus(DWORD tid, HWND focus)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema)) {
        return false;
    }
    // One row per thread, replaced on each change; a null focus is stored as 0.
    SqlStatement upsert(transaction.db, "INSERT OR REPLACE INTO window_threads (tid, focus) VALUES (?1, ?2)");
    return upsert.Bind(tid).Bind(WindowHandleValue(focus)).Run() && transaction.Commit();
}

HWND WindowForeground(DWORD session)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema, false)) {
        return nullptr;
    }
    SqlStatement row(transaction.db, "SELECT foreground FROM window_desktops WHERE session = ?1");
    HWND hwnd = row.Bind(session).Next() ? WindowOfHandleValue(row.Int(0)) : nullptr;
    transaction.Commit();
    WindowRecord record;
    // A stored foreground whose window is gone or whose owner has ended reads as null.
    return hwnd != nullptr && WindowRead(hwnd, &record) ? hwnd : nullptr;
}

bool WindowSetForeground(DWORD session, HWND hwnd)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema)) {
        return false;
    }
    SqlStatement upsert(transaction.db,
                        "INSERT OR REPLACE INTO window_desktops (session, foreground) VALUES (?1, ?2)");
    return upsert.Bind(session).Bind(WindowHandleValue(hwnd)).Run() && transaction.Commit();
}

UINT WindowMessageRegister(const std::string& name)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kWindowSchema)) {
        return 0;
    }
    // Names are matched by their upper-cased key, so names that differ only in case get one
    // number, and the first spelling is the one kept.
    std::string key = UpperCaseName(name);
    SqlStatement insert(transaction.db,
                        "INSERT OR IGNORE INTO window_message_names (name, name_key) VALUES (?1, ?2)");
    SqlStatement row(transaction.db, "SELECT id FROM window_message_names WHERE name_key = ?1");
    // INSERT OR IGNORE leaves a known name alone, and the query then finds its id in either case.
    if (!insert.Bind(name).Bind(key).Run() || !row.Bind(key).Next()) {
        return 0;
    }
    // Id 1 gives 0xC000. Id 16385 would give 0x10000, which is past the range, so it fails with
    // ERROR_NOT_ENOUGH_MEMORY.
    long long number = kFirstRegisteredMessage + row.Int(0) - 1;
    if (number > kLastRegisteredMessage) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return transaction.Commit() ? static_cast<UINT>(number) : 0;
}

long long WindowHandleValue(HWND hwnd)
{
    return static_cast<long long>(reinterpret_cast<uintptr_t>(hwnd));
}

HWND WindowOfHandleValue(long long value)
{
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

size_t WindowTextCopy(const WindowRecord& record, WCHAR* buffer, size_t capacity)
{
    WideString text = WideFromUtf8(record.text);
    // capacity must be at least 1. The text is cut to capacity - 1 units and then terminated; for
    // example, "Hello" with capacity 4 copies "Hel" and returns 3.
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    memcpy(buffer, text.c_str(), length * sizeof(WCHAR));
    buffer[length] = 0;
    return length;
}

RECT WindowFrame(DWORD style, DWORD ex_style)
{
    LONG frame = 0;
    // WS_CAPTION is WS_BORDER plus WS_DLGFRAME, so both bits are tested. A caption, a dialog frame
    // or a modal frame gives 3 pixels, and a lone border gives 1.
    if ((style & WS_CAPTION) == WS_CAPTION || (style & (WS_DLGFRAME | DS_MODALFRAME)) != 0 ||
        (ex_style & WS_EX_DLGMODALFRAME) != 0) {
        frame = kDialogFrame;
    } else if ((style & WS_BORDER) != 0) {
        frame = 1;
    }
    LONG caption = (style & WS_CAPTION) == WS_CAPTION ? kCaptionHeight : 0;
    // Insets as left, top, right and bottom: a captioned window gets {3, 25, 3, 3}, a bordered one
    // {1, 1, 1, 1}, and any other window none.
    return RECT{frame, frame + caption, frame, frame};
}

}  // namespace winsim
