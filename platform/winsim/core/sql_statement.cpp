/*
 * Wraps one SQLite statement. The constructor takes a prepared statement for the same SQL text
 * from the store, or prepares one, and the destructor hands it back so a later use of that SQL
 * skips preparing. Binds fill ?1, ?2, ... in call order, Next or Run steps, and Int, Text and Blob
 * read the current row. A failure goes once to StoreFailed and sets failed_, after which Next
 * returns false without stepping.
 */
#include "sql_statement.h"

#include "machine_store.h"

namespace winsim {

SqlStatement::SqlStatement(sqlite3* db, const char* sql) : db_(db), sql_(sql)
{
    statement_ = StoreTakeStatement(db, sql_);
    // Prepares only when the store had no statement for this text.
    if (statement_ == nullptr && sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        StoreFailed(db, sql);
        statement_ = nullptr;
        failed_ = true;
    }
}

SqlStatement::~SqlStatement()
{
    if (statement_ != nullptr) {
        // Only a statement that was actually held is given back; a failed prepare leaves nothing
        // to return.
        StoreGiveStatement(db_, sql_, statement_);
    }
}

SqlStatement& SqlStatement::Bind(long long value)
{
    // Each Bind uses the next index, so Bind(5).Bind(name) binds ?1 and then ?2.
    sqlite3_bind_int64(statement_, next_parameter_++, value);
    return *this;
}

SqlStatement& SqlStatement::Bind(const std::string& text)
{
    // SQLITE_TRANSIENT makes SQLite copy the text, so the string may go away after the call.
    sqlite3_bind_text(statement_, next_parameter_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

SqlStatement& SqlStatement::BindBlob(const void* data, size_t size)
{
    // An empty blob stays a blob (a null pointer would bind SQL NULL).
    static const BYTE kEmpty = 0;
    sqlite3_bind_blob(statement_, next_parameter_++, size == 0 ? &kEmpty : data, static_cast<int>(size),
                      SQLITE_TRANSIENT);
    return *this;
}

SqlStatement& SqlStatement::BindNull()
{
    sqlite3_bind_null(statement_, next_parameter_++);
    return *this;
}

bool SqlStatement::Next()
{
    if (failed_) {
        return false;
    }
    int step = sqlite3_step(statement_);
    if (step != SQLITE_ROW && step != SQLITE_DONE) {
        StoreFailed(sqlite3_db_handle(statement_), sqlite3_sql(statement_));
        failed_ = true;
    }
    // SQLITE_DONE returns false with failed_ still false, which is how a caller tells the end of
    // the rows from an error.
    return step == SQLITE_ROW;
}

bool SqlStatement::Run()
{
    Next();
    return !failed_;
}

long long SqlStatement::Int(int column) const
{
    return sqlite3_column_int64(statement_, column);
}

std::string SqlStatement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(statement_, column);
    // A SQL NULL reads as an empty string.
    if (text == nullptr) {
        return std::string();
    }
    // The length comes from sqlite3_column_bytes, so a zero byte inside the text is kept.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
}

std::vector<BYTE> SqlStatement::Blob(int column) const
{
    const BYTE* data = static_cast<const BYTE*>(sqlite3_column_blob(statement_, column));
    int size = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for a zero-length blob as well as for NULL, so both read as an
    // empty vector.
    return data == nullptr ? std::vector<BYTE>() : std::vector<BYTE>(data, data + size);
}

}  // namespace winsim
