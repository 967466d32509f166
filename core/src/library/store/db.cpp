/*
 * Runs a program's SQLite work through move-only wrappers that hand failures back as `Result`
 * values. A connection owns one heap-held state (engine handle, statement cache, fault hook, pool
 * of spare readers), and the statements, transactions, savepoints and lent readers made from it
 * hold a plain pointer to that state, so they must end before it does. Prepared statements leave
 * the cache while in use and return reset when their wrapper dies; unfinished transactions and
 * savepoints are rolled back by their destructors. Readers are separate read-only connections that
 * consult the parent's hook. Commit syncs can be put off: the connection is restored by `finish`,
 * and the slow sync then runs from a file path alone.
 */
#include "library/store/db.hpp"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace velmora::library::db {

namespace detail {

// A statement at rest, owned by the cache: already reset and with its bindings cleared by the
// `Statement` that gave it back. `sql` is the exact text it was prepared from.
struct CachedStatement {
    std::string sql;
    sqlite3_stmt* stmt;
};

// Least recently returned first; the index finds an entry by its text without walking the
// list, which a pull page asks some twenty thousand times.
struct StatementCache {
    std::list<CachedStatement> entries;
    // The keys point into the `sql` strings of the list nodes. List nodes do not move when others
    // come or go, so a view stays good until its own entry is moved from or erased, and the index
    // entry has to go before that.
    std::unordered_map<std::string_view, std::list<CachedStatement>::iterator> index;  // views into entries

    std::size_t size() const { return entries.size(); }

    // The statement prepared for that text, taken out of the cache; null when none is kept.
    sqlite3_stmt* take(std::string_view sql, std::string& key) {
        const auto hit = index.find(sql);
        if (hit == index.end()) return nullptr;
        const auto entry = hit->second;
        // Erase from the index first: the next line moves the text that this key views.
        index.erase(hit);
        key = std::move(entry->sql);
        sqlite3_stmt* stmt = entry->stmt;
        entries.erase(entry);
        return stmt;
    }

    // Takes ownership of `stmt` in every case: it is either kept or finalized here.
    void give_back(std::string key, sqlite3_stmt* stmt) {
        // Two borrowers of the same text may both come back; keep one of them.
        if (index.contains(key)) {
            sqlite3_finalize(stmt);
            return;
        }
        entries.push_back({std::move(key), stmt});
        // The view is taken from the stored string, not from `key`, which has just been moved away
        // and dies at the end of this call.
        index.emplace(entries.back().sql, std::prev(entries.end()));
        // Evicts from the front, where the entry returned longest ago sits. The index entry is
        // erased while the text it views still exists, and the node is popped last.
        while (entries.size() > Connection::kStatementCacheCapacity) {
            index.erase(entries.front().sql);
            sqlite3_finalize(entries.front().stmt);
            entries.pop_front();
        }
    }

    void clear() {
        index.clear();
        for (auto& entry : entries) sqlite3_finalize(entry.stmt);
        entries.clear();
    }
};

// Everything behind one connection. It is held by pointer and keeps its address when the
// `Connection` is moved, which the raw pointers in statements, guards and reader hooks depend on.
// The cache has no lock of its own, so the connection must be used by one thread at a time.
struct ConnectionState {
    sqlite3* db = nullptr;
    StatementCache cache;
    FaultHook fault_hook;
    // Readers opened from this connection consult its hook from their own threads; a hook
    // may still run a statement on this connection itself.
    mutable std::recursive_mutex hook_mutex;
    // The readers lent out and given back (lend_reader). Opening one costs a file open, a
    // read of the schema and an empty page cache each time, which a list of a large library
    // would otherwise pay on every call.
    std::mutex pool_mutex;
    std::vector<std::unique_ptr<ConnectionState>> idle_readers;
    // Set by the commit hook while the commits' syncs are put off (CommitSyncs).
    bool committed_unsynced = false;
    // Tells connections apart even when a new state is placed at the address of a destroyed one.
    // Readers draw numbers from the same process-wide counter, which starts at 1.
    const std::uint64_t serial = next_serial();

    static std::uint64_t next_serial() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }

    ~ConnectionState() {
        // Idle readers go first because their fault hooks point back at this state. The cached
        // statements are finalized before the close, since `sqlite3_close_v2` would otherwise keep
        // the handle alive until the last of them is gone.
        idle_readers.clear();
        cache.clear();
        if (db) sqlite3_close_v2(db);
    }
};

}  // namespace detail

namespace {

LibraryError engine_error(sqlite3* db) {
    return LibraryError::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// Uses the connection's own message only if its last recorded error is this very `rc`; otherwise
// the message could belong to an earlier call, and the generic text for the code is used. `db` may
// be null.
LibraryError engine_error(sqlite3* db, int rc) {
    // Some failures (misuse, out of memory) leave no message on the connection.
    if (db && sqlite3_extended_errcode(db) == rc) return engine_error(db);
    return LibraryError::sqlite(rc, sqlite3_errstr(rc));
}

std::optional<LibraryError> injected_fault(const detail::ConnectionState& state, std::string_view sql) {
    // Held while the hook runs, so the hook cannot be replaced under a call from another thread.
    // The mutex is recursive because a hook that runs a statement on this connection comes back
    // through here.
    std::lock_guard lock(state.hook_mutex);
    if (!state.fault_hook) return std::nullopt;
    if (auto message = state.fault_hook(sql)) return LibraryError::sqlite(SQLITE_ERROR, std::move(*message));
    return std::nullopt;
}

// Strips blanks at both ends and semicolons at the end only: " COMMIT ;\n" becomes "COMMIT".
// Comments are not stripped.
std::string_view trim_sql(std::string_view sql) {
    auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!sql.empty() && is_blank(sql.front())) sql.remove_prefix(1);
    while (!sql.empty() && (is_blank(sql.back()) || sql.back() == ';')) sql.remove_suffix(1);
    return sql;
}

// Runs each statement of a script in turn. `consult_hook` is false only on the recovery
// paths (rollbacks), which must run whatever a test injects.
Result<void> run_script(detail::ConnectionState& state, std::string_view sql, bool consult_hook) {
    const char* p = sql.data();
    const char* end = sql.data() + sql.size();
    while (p < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        // Each statement is compiled only after the one before it has run, so a script may create
        // a table and then use it. A failure ends the script but does not undo the statements
        // already run; that is left to an enclosing transaction or savepoint.
        int rc = sqlite3_prepare_v2(state.db, p, static_cast<int>(end - p), &stmt, &tail);
        if (rc != SQLITE_OK) return std::unexpected(engine_error(state.db, rc));
        if (!stmt) {  // only white space or a comment was left
            p = tail;
            continue;
        }
        if (consult_hook) {
            // The hook is asked after compiling and before the first step, so an injected fault
            // leaves this statement without effect.
            if (auto fault = injected_fault(state, trim_sql(std::string_view(p, static_cast<std::size_t>(tail - p))))) {
                sqlite3_finalize(stmt);
                return std::unexpected(*fault);
            }
        }
        do {
            rc = sqlite3_step(stmt);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            // The error is copied before the finalize, while the connection still describes this
            // step.
            LibraryError error = engine_error(state.db, sqlite3_extended_errcode(state.db));
            sqlite3_finalize(stmt);
            return std::unexpected(std::move(error));
        }
        sqlite3_finalize(stmt);
        p = tail;
    }
    return {};
}

// A savepoint name cannot be a bound parameter and is pasted into the SQL text, so only ASCII
// letters, digits and underscores pass, with no digit in front: "purge_1" is accepted, while
// "1purge", "a b" and the empty name are refused.
bool valid_savepoint_name(std::string_view name) {
    if (name.empty()) return false;
    auto head = static_cast<unsigned char>(name.front());
    if (!(std::isalpha(head) || head == '_')) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x80 && (std::isalnum(u) || u == '_');
    });
}

std::string_view column_type_name(ColumnType type) {
    switch (type) {
        case ColumnType::Integer: return "Integer";
        case ColumnType::Real: return "Real";
        case ColumnType::Text: return "Text";
        case ColumnType::Blob: return "Blob";
        case ColumnType::Null: return "Null";
    }
    return "Null";
}

}  // namespace

// ---- Statement ----

Statement::Statement(detail::ConnectionState* state, sqlite3_stmt* stmt, std::string key)
    : state_(state), stmt_(stmt), key_(std::move(key)) {}

// Emptying the source's `stmt_` makes its destructor do nothing, so the statement goes back to the
// cache once.
Statement::Statement(Statement&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)),
      key_(std::move(other.key_)) {}

// The reset ends a read that was left part way, which would otherwise keep its snapshot open from
// inside the cache. Clearing the bindings frees the copied values and keeps them from reaching the
// next borrower.
Statement::~Statement() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    state_->cache.give_back(std::move(key_), stmt_);
}

// In all the `bind_value` overloads `index` counts from 1, as SQLite numbers parameters, while the
// column getters count from 0. SQLite refuses to bind to a statement that has been stepped and not
// yet reset or run to its end.
Result<void> Statement::bind_value(int index, Null) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    return {};
}

Result<void> Statement::bind_value(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    return {};
}

Result<void> Statement::bind_value(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    return {};
}

Result<void> Statement::bind_value(int index, std::string_view text) {
    // `SQLITE_TRANSIENT` makes SQLite copy the bytes during the call, so the caller's text may go
    // away before the statement is stepped.
    int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    return {};
}

Result<void> Statement::bind_value(int index, Blob bytes) {
    // A null pointer would bind NULL; an empty blob must stay an empty blob.
    static const std::uint8_t empty = 0;
    const void* data = bytes.empty() ? &empty : bytes.data();
    int rc = sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    return {};
}

// True when a row is ready, false when the statement has finished. Stepping again after false
// starts the statement over with the same bindings.
Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(engine_error(state_->db, sqlite3_extended_errcode(state_->db)));
}

// Steps to the end, dropping any rows. The count is that of the connection's latest INSERT, UPDATE
// or DELETE, so running a SELECT after an update of 3 rows still answers 3.
Result<std::int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    return sqlite3_changes64(state_->db);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// The type of the value in the current row, not the type the column was declared with; SQLite lets
// the two differ from row to row.
ColumnType Statement::column_type(int column) const {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    return name ? name : "";
}

LibraryError Statement::conversion_error(int column) const {
    return LibraryError::sqlite(SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                                             column_type_name(column_type(column)), column,
                                                             column_name(column)));
}

LibraryError Statement::range_error(int column, std::int64_t value) const {
    return LibraryError::sqlite(SQLITE_MISMATCH, fmt::format("Integer {} out of range at index: {}, name: {}", value,
                                                             column, column_name(column)));
}

LibraryError Statement::parameter_count_error(int given) const {
    return LibraryError::sqlite(SQLITE_RANGE, fmt::format("Wrong number of parameters passed to query. Got {}, needed {}",
                                                          given, parameter_count()));
}

// The index is checked first because SQLite leaves the result for a column outside the row
// undefined. There is no conversion: the text "12" and NULL are both errors here, where the engine
// itself would answer 12 and 0.
Result<std::int64_t> Statement::get_int64(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    if (column_type(column) != ColumnType::Integer) return std::unexpected(conversion_error(column));
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

// Integers are accepted as well, so a stored 3 reads as 3.0; beyond 2^53 an integer may be
// rounded.
Result<double> Statement::get_double(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    auto type = column_type(column);
    if (type != ColumnType::Real && type != ColumnType::Integer) return std::unexpected(conversion_error(column));
    return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::get_text(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    if (column_type(column) != ColumnType::Text) return std::unexpected(conversion_error(column));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    // The length is asked after the text pointer, so it counts the bytes of the UTF-8 form just
    // fetched. Building the string from that length keeps NUL characters inside the text.
    int size = sqlite3_column_bytes(stmt_, column);
    return std::string(text ? text : "", static_cast<std::size_t>(size));
}

Result<std::vector<std::uint8_t>> Statement::get_blob(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    if (column_type(column) != ColumnType::Blob) return std::unexpected(conversion_error(column));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    // SQLite answers a null pointer for a blob of no bytes, which is a valid empty value and not
    // an error.
    if (!data || size <= 0) return std::vector<std::uint8_t>{};
    return std::vector<std::uint8_t>(data, data + size);
}

// Like `get_text` without the copy. The view points into SQLite's memory and ends with the next
// step, the reset or the end of this `Statement`, so copy what must outlive the row.
Result<std::string_view> Statement::text_view(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    if (column_type(column) != ColumnType::Text) return std::unexpected(conversion_error(column));
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    if (!text || size <= 0) return std::string_view{};
    return std::string_view(text, static_cast<std::size_t>(size));
}

// Reads type and value in one call for loops over many cells. The column index is not checked, so
// the caller must keep it in range. Reals and blobs report their type without a value, and the
// text is a view with the same short life as that of `text_view`.
Statement::Cell Statement::cell(int column) const {
    Cell out;
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            out.type = ColumnType::Integer;
            out.integer = sqlite3_column_int64(stmt_, column);
            break;
        case SQLITE_FLOAT: out.type = ColumnType::Real; break;
        case SQLITE_TEXT: {
            out.type = ColumnType::Text;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
            const int size = sqlite3_column_bytes(stmt_, column);
            // An empty text leaves the view empty; `type` is what tells it from NULL.
            if (text && size > 0) out.text = std::string_view(text, static_cast<std::size_t>(size));
            break;
        }
        case SQLITE_BLOB: out.type = ColumnType::Blob; break;
        default: break;
    }
    return out;
}

// The uncopied form of `get_blob`; the bytes last only until the statement is stepped, reset or
// destroyed.
Result<Blob> Statement::blob_view(int column) const {
    if (column < 0 || column >= column_count())
        return std::unexpected(LibraryError::sqlite(SQLITE_RANGE, fmt::format("Invalid column index: {}", column)));
    if (column_type(column) != ColumnType::Blob) return std::unexpected(conversion_error(column));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    int size = sqlite3_column_bytes(stmt_, column);
    if (!data || size <= 0) return Blob{};
    return Blob(data, static_cast<std::size_t>(size));
}

// ---- Transaction ----

Transaction::Transaction(Transaction&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

Transaction::~Transaction() {
    // The autocommit test is needed because the engine may have ended the transaction itself, and
    // a ROLLBACK with none open is an error. The hook is passed over so that an injected fault
    // cannot leave the transaction open.
    if (state_ && !sqlite3_get_autocommit(state_->db)) (void)run_script(*state_, "ROLLBACK", false);
}

Result<void> Transaction::commit() {
    if (!state_) return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "the transaction is already finished"));
    auto done = run_script(*state_, "COMMIT", true);
    // Let go only on success. After a failed commit, for instance on a busy database, the object
    // still owns the transaction: the caller may try again, and otherwise the destructor rolls
    // back.
    if (done) state_ = nullptr;
    return done;
}

// Groups reads under one snapshot, which the deferred BEGIN takes at the first read. Inside an
// open transaction it does nothing, since SQLite does not nest BEGIN, and the destructor then
// leaves that outer transaction alone. A failed BEGIN is kept in `failure_`, as a constructor has
// no result to return.
ReadBatch::ReadBatch(Connection& conn) {
    if (conn.in_transaction()) return;
    if (auto begun = run_script(*conn.state_, "BEGIN DEFERRED", false); begun) state_ = conn.state_.get();
    else failure_ = std::move(begun.error());
}

ReadBatch::~ReadBatch() {
    if (!state_ || sqlite3_get_autocommit(state_->db)) return;
    // If the commit fails, the rollback still closes the transaction, so the connection does not
    // stay on an old snapshot.
    if (!run_script(*state_, "COMMIT", false)) (void)run_script(*state_, "ROLLBACK", false);
}

Result<void> Transaction::rollback() {
    if (!state_) return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "the transaction is already finished"));
    // Ownership is dropped before the rollback, so even a failed one is not repeated by the
    // destructor.
    auto* state = std::exchange(state_, nullptr);
    // The engine may already have rolled back on its own (a full disk, an interrupt).
    if (sqlite3_get_autocommit(state->db)) return {};
    return run_script(*state, "ROLLBACK", false);
}

// ---- Savepoint ----

Savepoint::Savepoint(Savepoint&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), name_(std::move(other.name_)) {}

Savepoint::~Savepoint() {
    // ROLLBACK TO undoes the changes but leaves the savepoint itself on the stack; the RELEASE
    // takes it off.
    if (state_) (void)run_script(*state_, "ROLLBACK TO " + name_ + "; RELEASE " + name_, false);
}

// Folds the changes into the enclosing transaction or savepoint, which can still undo them. If the
// savepoint was opened outside any transaction, releasing it is the commit.
Result<void> Savepoint::release() {
    if (!state_) return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "the savepoint is already finished"));
    auto done = run_script(*state_, "RELEASE " + name_, true);
    if (done) state_ = nullptr;
    return done;
}

Result<void> Savepoint::rollback() {
    if (!state_) return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "the savepoint is already finished"));
    auto* state = std::exchange(state_, nullptr);
    return run_script(*state, "ROLLBACK TO " + name_ + "; RELEASE " + name_, false);
}

// ---- Connection ----

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) : state_(std::move(state)) {}
// Moving hands over the pointer to the state and not the state itself, so open statements and
// guards go on working. Assigning over a connection destroys the state it held.
Connection::Connection(Connection&& other) noexcept = default;
Connection& Connection::operator=(Connection&& other) noexcept = default;
Connection::~Connection() = default;

namespace {

// Opens `name` (already anchored so that it never reads as a URI) with `flags`, then runs
// the pragmas in order.
Result<std::unique_ptr<detail::ConnectionState>> open_state(const std::string& name, int flags,
                                                            std::span<const std::string_view> pragmas) {
    auto state = std::make_unique<detail::ConnectionState>();
    // The handle goes straight into `state` because SQLite usually supplies one even when the open
    // fails; the early returns then close it through the destructor.
    int rc = sqlite3_open_v2(name.c_str(), &state->db, flags, nullptr);
    if (rc != SQLITE_OK) {
        LibraryError error = state->db ? engine_error(state->db) : LibraryError::sqlite(rc, sqlite3_errstr(rc));
        return std::unexpected(std::move(error));
    }
    // `engine_error` compares result codes with the extended code. With plain codes a unique
    // violation would return 19 while the connection records 2067, and its detailed message would
    // be lost.
    sqlite3_extended_result_codes(state->db, 1);
    for (auto pragma : pragmas) {
        if (auto done = run_script(*state, pragma, false); !done) return std::unexpected(done.error());
    }
    return state;
}

}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path) {
    std::string name = path.native();
    // `c_str()` would end the name at the NUL and open a different file.
    if (name.find('\0') != std::string::npos)
        return std::unexpected(LibraryError::sqlite(SQLITE_CANTOPEN, "the database path contains a NUL byte"));
    // This SQLite is built with URI file names on for every connection, whatever the open
    // flags say; only names that begin "file:" are URIs, so a relative path is anchored.
    if (path.is_relative()) name = "./" + name;

    // WAL mode is recorded in the database file, but foreign keys and the 5000 ms wait for a lock
    // belong to the connection and have to be set on every open.
    static constexpr std::string_view kPragmas[] = {
        "PRAGMA journal_mode = WAL",
        "PRAGMA foreign_keys = ON",
        "PRAGMA busy_timeout = 5000",
    };
    // `NOMUTEX` means SQLite does not serialize calls on this handle; callers must keep two
    // threads from using it at once.
    auto state = open_state(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, kPragmas);
    if (!state) return std::unexpected(state.error());
    return Connection(std::move(*state));
}

// None for an in-memory or temporary database, which has no name that a second connection could
// open.
std::optional<std::filesystem::path> Connection::file_path() const {
    const char* name = sqlite3_db_filename(state_->db, "main");
    if (!name || !*name) return std::nullopt;
    return std::filesystem::path(name);
}

Result<Connection> Connection::open_reader() const {
    auto path = file_path();
    if (!path) return std::unexpected(LibraryError::sqlite(SQLITE_CANTOPEN, "the database has no file to share"));
    // The engine answers the name it opened as an absolute path, so it never reads as a URI.
    static constexpr std::string_view kPragmas[] = {"PRAGMA busy_timeout = 5000"};
    auto state = open_state(path->native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, kPragmas);
    if (!state) return std::unexpected(state.error());
    // The reader's hook keeps this raw pointer, so a reader must not outlive the connection it
    // came from. The parent's hook is looked up at each call, so one set later also reaches
    // readers that are already open.
    const detail::ConnectionState* parent = state_.get();
    (*state)->fault_hook = [parent](std::string_view sql) -> std::optional<std::string> {
        std::lock_guard lock(parent->hook_mutex);
        if (!parent->fault_hook) return std::nullopt;
        return parent->fault_hook(sql);
    };
    return Connection(std::move(*state));
}

Result<LentReader> Connection::lend_reader() const {
    {
        // The inner block frees the pool before `open_reader`, so a slow open does not hold up
        // other threads that borrow or return readers.
        std::lock_guard lock(state_->pool_mutex);
        if (!state_->idle_readers.empty()) {
            auto kept = std::move(state_->idle_readers.back());
            state_->idle_readers.pop_back();
            return LentReader(state_.get(), Connection(std::move(kept)));
        }
    }
    auto reader = open_reader();
    if (!reader) return std::unexpected(reader.error());
    return LentReader(state_.get(), std::move(*reader));
}

std::size_t Connection::idle_readers() const {
    std::lock_guard lock(state_->pool_mutex);
    return state_->idle_readers.size();
}

LentReader::LentReader(LentReader&& other) noexcept
    : home_(std::exchange(other.home_, nullptr)), conn_(std::move(other.conn_)) {
    // A moved-from optional still holds a value, so it is emptied explicitly.
    other.conn_.reset();
}

LentReader::~LentReader() {
    if (!home_ || !conn_ || !conn_->state_) return;
    // A reader left inside a transaction would hold its old snapshot into the next call.
    if (conn_->in_transaction()) return;
    std::lock_guard lock(home_->pool_mutex);
    // With the pool full the reader stays in `conn_`, whose destructor closes it after the lock
    // has been released.
    if (home_->idle_readers.size() >= Connection::kReaderPoolCapacity) return;
    home_->idle_readers.push_back(std::move(conn_->state_));
}

// The number changes when some other connection commits to the database, not through commits made
// here. Compare it only with earlier answers from this same connection.
Result<std::int64_t> Connection::data_version() {
    auto version = query_value<std::int64_t>("PRAGMA data_version");
    if (!version) return std::unexpected(version.error());
    if (!*version) return std::unexpected(LibraryError::sqlite(SQLITE_ERROR, "Query returned no rows"));
    return **version;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    // Asked before the cache is searched, so an injected fault also hits statements that are
    // already prepared.
    if (auto fault = injected_fault(*state_, sql)) return std::unexpected(*fault);
    std::string key;
    // The cache goes by exact text: one extra space makes another entry. A statement in use is not
    // in the cache, so preparing the same text again meanwhile compiles a second one.
    if (sqlite3_stmt* cached = state_->cache.take(sql, key)) return Statement(state_.get(), cached, std::move(key));
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so it avoids
    // spending its small pool of fast memory on it.
    int rc = sqlite3_prepare_v3(state_->db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
    if (rc != SQLITE_OK) return std::unexpected(engine_error(state_->db, rc));
    if (!stmt) return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "the SQL text holds no statement"));
    // Whatever follows the first statement must be blanks or semicolons. "SELECT 1; " passes, but
    // "SELECT 1; SELECT 2" is refused so that its second half is not silently dropped.
    std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
    if (!trim_sql(rest).empty()) {
        sqlite3_finalize(stmt);
        return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, "Multiple statements provided"));
    }
    return Statement(state_.get(), stmt, std::string(sql));
}

Result<void> Connection::execute_batch(std::string_view sql) { return run_script(*state_, sql, true); }

// Immediate takes the write lock now, so a busy database shows at the start. Deferred takes no
// lock until first use, and a transaction that has read before it writes can then fail as busy if
// another connection has committed in between.
Result<Transaction> Connection::transaction(TransactionBehavior behavior) {
    auto begin = behavior == TransactionBehavior::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
    if (auto done = run_script(*state_, begin, true); !done) return std::unexpected(done.error());
    return Transaction(state_.get());
}

Result<Savepoint> Connection::savepoint(std::string_view name) {
    if (!valid_savepoint_name(name))
        return std::unexpected(LibraryError::sqlite(SQLITE_MISUSE, fmt::format("invalid savepoint name \"{}\"", name)));
    std::string owned(name);
    if (auto done = run_script(*state_, "SAVEPOINT " + owned, true); !done) return std::unexpected(done.error());
    return Savepoint(state_.get(), std::move(owned));
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(state_->db); }
std::int64_t Connection::changes() const { return sqlite3_changes64(state_->db); }
// Also true inside a savepoint opened on its own, since that too turns autocommit off.
bool Connection::in_transaction() const { return !sqlite3_get_autocommit(state_->db); }
std::size_t Connection::cached_statements() const { return state_->cache.size(); }
std::uint64_t Connection::serial() const { return state_->serial; }

bool Connection::has_fault_hook() const {
    std::lock_guard lock(state_->hook_mutex);
    return static_cast<bool>(state_->fault_hook);
}

void Connection::set_fault_hook(FaultHook hook) {
    std::lock_guard lock(state_->hook_mutex);
    state_->fault_hook = std::move(hook);
}

// ---- commits synced after the lock

namespace {

// The first column of a pragma's first row, run on the engine directly: no fault hook, no cache.
std::optional<std::string> pragma_text(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
    std::optional<std::string> out;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        out = text ? std::string(text) : std::string();
    }
    sqlite3_finalize(stmt);
    return out;
}

bool set_synchronous(sqlite3* db, int level) {
    const std::string sql = fmt::format("PRAGMA synchronous = {}", level);
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite calls this as a commit is about to happen. Should that commit still fail, the flag costs
// no more than one needless sync.
int note_commit(void* state) {
    static_cast<detail::ConnectionState*>(state)->committed_unsynced = true;
    return 0;  // let the commit go on
}

LibraryError sync_error(std::string_view what, const std::string& path) {
    return LibraryError::sqlite(SQLITE_IOERR_FSYNC, fmt::format("could not sync {} {}: {}", what, path, std::strerror(errno)));
}

// The log files whose folder has been synced since they were made: the engine syncs the folder
// once after making a log, so that the file itself survives a power cut, and a new log (after
// the last connection removed the old one) needs that once again.
std::mutex synced_folders_mutex;
std::unordered_map<std::string, std::pair<dev_t, ino_t>> synced_folders;

}  // namespace

// Lowers the connection to `synchronous = 1` (NORMAL), under which commits to a write-ahead log
// are not synced one by one, and returns the guard that restores the level. When this cannot be
// done the guard is empty and commits sync as before. Until `finish` and its `run` are through, a
// power cut may lose the latest commits.
CommitSyncs Connection::defer_commit_syncs() {
    sqlite3* db = state_->db;
    const char* file = sqlite3_db_filename(db, "main");
    // There must be a file to sync and no open transaction, as SQLite does not change the sync
    // level inside one.
    if (!file || !*file || sqlite3_get_autocommit(db) == 0) return CommitSyncs(nullptr, 0);
    const auto mode = pragma_text(db, "PRAGMA journal_mode");
    const auto level = pragma_text(db, "PRAGMA synchronous");
    // Only a synced commit to a write-ahead log can be put off this way: with a rollback
    // journal, a commit without its syncs could leave the database itself damaged.
    if (!mode || *mode != "wal" || !level || level->empty() || !std::isdigit(static_cast<unsigned char>((*level)[0])))
        return CommitSyncs(nullptr, 0);
    const int was = std::stoi(*level);
    // Levels 0 and 1 do not sync log commits anyway, so there is nothing to put off. At 2 (FULL)
    // or 3 (EXTRA) the old level is remembered: with "2", `was` is 2, the connection runs at 1,
    // and `finish` sets it back to 2.
    if (was < 2 || !set_synchronous(db, 1)) return CommitSyncs(nullptr, 0);
    state_->committed_unsynced = false;
    // SQLite keeps one commit hook per connection, so this takes the place of any other until
    // `finish` removes it.
    sqlite3_commit_hook(db, note_commit, state_.get());
    return CommitSyncs(state_.get(), was);
}

CommitSyncs::CommitSyncs(CommitSyncs&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)), level_(other.level_) {}

CommitSyncs::~CommitSyncs() {
    // Covers callers that do not call `finish`: the sync runs here and its error is dropped. Call
    // `finish` and `run` yourself to learn of a failure.
    if (state_) (void)finish().run();
}

// Uses the connection, so it belongs where the connection may be used. The `Due` it returns holds
// only the log's path and can be run after the library lock is released. A second call returns an
// empty one.
CommitSyncs::Due CommitSyncs::finish() {
    Due due;
    if (!state_) return due;
    detail::ConnectionState* state = std::exchange(state_, nullptr);
    sqlite3_commit_hook(state->db, nullptr, nullptr);
    // The pragma only sets a field of the connection (it fails only on misuse), and the
    // level it restores was read from that field.
    (void)set_synchronous(state->db, level_);
    if (state->committed_unsynced) {
        // The path is noted only if something was committed; otherwise `log_` stays empty and
        // `run` returns at once.
        if (const char* wal = sqlite3_filename_wal(sqlite3_db_filename(state->db, "main"))) due.log_ = wal;
    }
    state->committed_unsynced = false;
    return due;
}

Result<void> CommitSyncs::Due::run() const {
    if (log_.empty()) return {};
    // A fresh descriptor is enough, because syncing flushes the file's data whichever descriptor
    // wrote it. Do not do the same with the database file: closing any descriptor of a file drops
    // the process's POSIX locks on it, and SQLite relies on those.
    const int fd = ::open(log_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // No log: the last connection checkpointed it into the database, which that checkpoint
        // synced, and removed it.
        if (errno == ENOENT) return {};
        return std::unexpected(sync_error("the log", log_));
    }
    struct stat st {};
    // The identity is read from the descriptor just synced, so it belongs to that file even if the
    // path comes to name a new log meanwhile.
    const bool synced = ::fdatasync(fd) == 0 && ::fstat(fd, &st) == 0;
    const int saved = errno;
    ::close(fd);
    if (!synced) {
        // `close` may have changed `errno`, which `sync_error` reads for its message.
        errno = saved;
        return std::unexpected(sync_error("the log", log_));
    }
    const std::pair<dev_t, ino_t> file{st.st_dev, st.st_ino};
    // Held through the folder sync, so a second thread with the same new log waits for the outcome
    // instead of reporting success too early.
    std::lock_guard lock(synced_folders_mutex);
    const auto known = synced_folders.find(log_);
    // The same path with another device or inode is a new log, whose folder entry needs its own
    // sync.
    if (known != synced_folders.end() && known->second == file) return {};
    const std::string folder = std::filesystem::path(log_).parent_path().native();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return std::unexpected(sync_error("the folder of", log_));
    const bool dir_synced = ::fsync(dir) == 0;
    ::close(dir);
    if (!dir_synced) return std::unexpected(sync_error("the folder of", log_));
    // Recorded only after the folder sync succeeded, so a failed one is tried again on the next
    // run.
    synced_folders[log_] = file;
    return {};
}

// For `first` 3 and `count` 2 this gives "?3, ?4"; for a count of 0 it gives an empty string.
std::string numbered_parameters(int first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) fmt::format_to(std::back_inserter(out), "{}?{}", i ? ", " : "", first + static_cast<int>(i));
    return out;
}

// Numbers run on from row to row: 2 rows of 3 columns from 1 give "(?1, ?2, ?3), (?4, ?5, ?6)", as
// `first` moves up by `columns` each time. No rows give an empty string. The caller must keep the
// total within SQLite's limit on parameters.
std::string parameter_rows(std::size_t rows, int columns, int first) {
    std::string out;
    for (std::size_t r = 0; r < rows; ++r, first += columns) {
        out += r ? ", (" : "(";
        out += numbered_parameters(first, static_cast<std::size_t>(columns));
        out += ')';
    }
    return out;
}

}  // namespace velmora::library::db
