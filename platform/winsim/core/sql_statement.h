// A prepared statement of the machine store with parameters bound in order; given back to the store's statements
// (machine_store.h) when it goes out of scope.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <string>
#include <vector>

namespace winsim {

class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    SqlStatement& Bind(long long value);
    SqlStatement& Bind(const std::string& text);
    SqlStatement& BindBlob(const void* data, size_t size);
    SqlStatement& BindNull();

    // True while a row is there; false at the end and on an error (then Failed() is true).
    bool Next();
    // Runs a statement that returns no rows; false on an error.
    bool Run();
    bool Failed() const { return failed_; }

    long long Int(int column) const;
    std::string Text(int column) const;
    std::vector<BYTE> Blob(int column) const;

private:
    sqlite3* db_;
    std::string sql_;
    sqlite3_stmt* statement_ = nullptr;
    int next_parameter_ = 1;
    bool failed_ = false;
};

// The Win32 error for a failed store operation (a database fault under a registry or service call).
constexpr DWORD kStoreError = ERROR_REGISTRY_IO_FAILED;

}  // namespace winsim
