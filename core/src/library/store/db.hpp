#pragma once
// A small RAII layer over the SQLite C API: one connection, a cache of prepared statements
// keyed by their SQL text, typed binding and column reading, transactions and named
// savepoints that roll back when they are dropped unfinished. Every engine failure is a
// LibraryError of kind Sqlite with the engine's own message and extended result code.
//
// A Connection is used by one thread at a time (SQLite's own connection mutex is off); a
// second thread reads through a reader connection of its own (open_reader).
// Statements, transactions and savepoints borrow their connection and must not outlive it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/store/error.hpp"

struct sqlite3_stmt;

namespace velmora::library::db {

template <class T>
using Result = std::expected<T, LibraryError>;

// Binds SQL NULL (so do std::nullopt and an empty std::optional).
struct Null {};
inline constexpr Null null{};
using Blob = std::span<const std::uint8_t>;

enum class ColumnType { Integer, Real, Text, Blob, Null };

enum class TransactionBehavior { Deferred, Immediate };

// Consulted with the text of every statement before it runs; a message it returns fails
// that statement as an engine error would. Tests use it to break a script or a write
// half-way; rollbacks never consult it.
using FaultHook = std::function<std::optional<std::string>(std::string_view sql)>;

namespace detail {
struct ConnectionState;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;
    // Resets the statement, clears its bindings and hands it back to the cache.
    ~Statement();

    // Binds ?1, ?2, ... in order; the number of values must match the statement's parameters.
    template <class... Args>
    Result<void> bind(const Args&... args);

    Result<void> bind_value(int index, Null);
    Result<void> bind_value(int index, std::int64_t value);
    Result<void> bind_value(int index, double value);
    Result<void> bind_value(int index, std::string_view text);
    Result<void> bind_value(int index, Blob bytes);
    template <class T>
    Result<void> bind_any(int index, const T& value);

    // True while a row is there, false once the statement is done.
    Result<bool> step();
    // Steps to the end, ignoring rows; answers the number of rows changed.
    Result<std::int64_t> run();

    int parameter_count() const;
    int column_count() const;
    ColumnType column_type(int column) const;
    std::string column_name(int column) const;

    // Typed reads. Integers read from INTEGER only and must fit the type; doubles from
    // INTEGER or REAL; strings from TEXT; byte vectors from BLOB; bool from INTEGER;
    // std::optional<T> reads NULL as none. Any other column type is a conversion error.
    template <class T>
    Result<T> get(int column) const;

    // Borrowed reads, under the same type rules as get<std::string> and
    // get<std::vector<std::uint8_t>>, without copying. The view points into the engine's own
    // buffer: it is valid only until the next step(), run(), reset (the statement's end) or
    // another read of the same column, so copy what must outlive the row. An empty blob
    // reads as an empty span.
    Result<std::string_view> text_view(int column) const;
    Result<Blob> blob_view(int column) const;

    // One cell as a loop over every row of a large table reads it: one call for its type and,
    // for a text, two for its bytes (valid as text_view's are), with no check of the column
    // index, which the caller answers for (0 <= column < column_count()). The checked reads
    // above take some five calls into the engine for each text cell.
    struct Cell {
        ColumnType type = ColumnType::Null;
        std::string_view text;     // of a text only
        std::int64_t integer = 0;  // of an integer only
    };
    Cell cell(int column) const;

private:
    friend class Connection;
    Statement(detail::ConnectionState* state, sqlite3_stmt* stmt, std::string key);

    Result<std::int64_t> get_int64(int column) const;
    Result<double> get_double(int column) const;
    Result<std::string> get_text(int column) const;
    Result<std::vector<std::uint8_t>> get_blob(int column) const;
    LibraryError conversion_error(int column) const;
    LibraryError range_error(int column, std::int64_t value) const;
    LibraryError parameter_count_error(int given) const;

    detail::ConnectionState* state_;
    sqlite3_stmt* stmt_;
    std::string key_;  // the SQL text the cache knows it by
};

// "BEGIN ..." until commit() or rollback(); dropped unfinished, it rolls back.
class Transaction {
public:
    Transaction(Transaction&& other) noexcept;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    // A failed COMMIT leaves the transaction open; dropping the handle then rolls it back.
    Result<void> commit();
    Result<void> rollback();

private:
    friend class Connection;
    explicit Transaction(detail::ConnectionState* state) : state_(state) {}
    detail::ConnectionState* state_;  // null once finished
};

// "SAVEPOINT name" until release(); rollback() and dropping it unreleased run
// "ROLLBACK TO name; RELEASE name", so nothing of it remains and the savepoint is gone.
class Savepoint {
public:
    Savepoint(Savepoint&& other) noexcept;
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    Savepoint& operator=(Savepoint&&) = delete;
    ~Savepoint();

    Result<void> release();
    Result<void> rollback();
    const std::string& name() const { return name_; }

private:
    friend class Connection;
    Savepoint(detail::ConnectionState* state, std::string name) : state_(state), name_(std::move(name)) {}
    detail::ConnectionState* state_;  // null once finished
    std::string name_;
};

class LentReader;
class ReadBatch;
class CommitSyncs;

class Connection {
public:
    static constexpr std::size_t kStatementCacheCapacity = 64;
    // Reader connections kept open between calls; one list reads on at most this many.
    static constexpr std::size_t kReaderPoolCapacity = 8;
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens or creates the database file read-write, without SQLite's connection mutex.
    // The path is always taken as a path: a name beginning "file:" is never read as a URI,
    // so a folder name cannot change the open mode. Then sets journal_mode WAL,
    // foreign_keys ON (they are per connection) and a 5000 ms busy time-out, in that order.
    static Result<Connection> open(const std::filesystem::path& path);

    // The file of the main database; none for an in-memory or temporary one.
    std::optional<std::filesystem::path> file_path() const;
    // Another connection to the same file, read-only (busy time-out 5000 ms), for reads on
    // another thread. It consults this connection's fault hook, serialised with this
    // connection's own calls, and must not outlive this connection. Fails without a file.
    Result<Connection> open_reader() const;
    // A reader as open_reader gives it, from the ones this connection keeps open, or newly
    // opened; dropping the handle gives it back. Every read transaction of a reader sees what
    // was committed before it began, so a kept reader is as current as a new one. The kept
    // readers close with this connection; a lent one must be dropped before it.
    Result<LentReader> lend_reader() const;
    // The readers kept open and not lent out.
    std::size_t idle_readers() const;
    // "PRAGMA data_version": the same number again means no other connection has committed
    // in between (this connection's own commits do not count).
    Result<std::int64_t> data_version();

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // A prepared statement from the cache (at most 64 kept, least recently used dropped first),
    // or newly prepared; one journal answer runs some twenty statements in turn, and a smaller
    // cache would drop each before its next use. Exactly one statement; text after it is refused.
    Result<Statement> prepare(std::string_view sql);
    // Runs every statement of a script in order, uncached, without parameters.
    Result<void> execute_batch(std::string_view sql);

    // Prepares (cached), binds, runs to the end; answers the number of rows changed.
    template <class... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args);
    // The first row's columns as the given types; none without a row.
    template <class... T, class... Args>
    Result<std::optional<std::tuple<T...>>> query_row(std::string_view sql, const Args&... args);
    // The first column of the first row; none without a row.
    template <class T, class... Args>
    Result<std::optional<T>> query_value(std::string_view sql, const Args&... args);
    template <class... T, class... Args>
    Result<std::vector<std::tuple<T...>>> query_rows(std::string_view sql, const Args&... args);

    Result<Transaction> transaction(TransactionBehavior behavior = TransactionBehavior::Deferred);
    // Names are identifiers of our own ([A-Za-z_][A-Za-z0-9_]*); anything else is refused.
    Result<Savepoint> savepoint(std::string_view name);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    bool in_transaction() const;
    std::size_t cached_statements() const;
    void set_fault_hook(FaultHook hook);
    // A number no other connection of the process has had or will have, for what is kept about
    // one connection's view of the database between calls.
    std::uint64_t serial() const;
    // Whether a fault hook is set: what is kept between calls is then not used, so that every
    // statement a call would run meets the hook.
    bool has_fault_hook() const;

    // Puts off the disk syncs of this connection's commits until the answer's finish(), which
    // must run before the writer is told its write is kept (see CommitSyncs). Nothing is put
    // off unless the database writes ahead to a log and each commit syncs it.
    CommitSyncs defer_commit_syncs();

private:
    friend class LentReader;
    friend class ReadBatch;
    explicit Connection(std::unique_ptr<detail::ConnectionState> state);
    std::unique_ptr<detail::ConnectionState> state_;
};

// The syncs of the commits made while it was held, put off to a moment of the caller's choosing.
//
// In the write-ahead log each commit appends its pages to the log and, with synchronous FULL,
// syncs the log before it counts as committed, so the connection stays busy, and a caller's
// lock on it held, for the length of the sync. With synchronous NORMAL the commit is the same
// append without the sync, and the engine still syncs the log before every checkpoint copies it
// into the database, so the file is never left inconsistent; what is lost to a power cut is only
// the commits since the last sync. Here the log is synced by hand after the caller lets go of
// its lock and before it answers: a write is reported kept only once it is on the disk, as
// before. One sync of the log covers every commit appended before it (the log only grows, or is
// restarted after a checkpoint that synced it), whichever connection made them. What changes is
// that between commit and sync another holder of the lock may read the write; an answer built
// on it may then show a write that a power cut in those milliseconds would take back, while its
// writer was never told it was kept.
class CommitSyncs {
public:
    CommitSyncs(CommitSyncs&& other) noexcept;
    CommitSyncs(const CommitSyncs&) = delete;
    CommitSyncs& operator=(const CommitSyncs&) = delete;
    CommitSyncs& operator=(CommitSyncs&&) = delete;
    // Unfinished, it finishes and syncs at once (a failure to sync is then lost).
    ~CommitSyncs();

    // The sync that the commits since the deferral still need, with every later commit synced
    // again as it is made.
    class Due {
    public:
        // Whether a commit was made while the syncs were put off.
        bool pending() const { return !log_.empty(); }
        // Syncs the log (and, once for each new log file, its folder); nothing when none is due.
        Result<void> run() const;

    private:
        friend class CommitSyncs;
        std::string log_;  // the log's path; empty when nothing is due
    };
    Due finish();

private:
    friend class Connection;
    explicit CommitSyncs(detail::ConnectionState* state, int level) : state_(state), level_(level) {}
    detail::ConnectionState* state_;  // null when nothing was put off, or once finished
    int level_ = 0;                   // the synchronous level to go back to
};

class LentReader {
public:
    LentReader(LentReader&& other) noexcept;
    LentReader(const LentReader&) = delete;
    LentReader& operator=(const LentReader&) = delete;
    LentReader& operator=(LentReader&&) = delete;
    // Gives the reader back unless it is inside a transaction or the pool is full.
    ~LentReader();

    Connection& operator*() { return *conn_; }
    Connection* operator->() { return &*conn_; }

private:
    friend class Connection;
    LentReader(detail::ConnectionState* home, Connection conn) : home_(home), conn_(std::move(conn)) {}
    detail::ConnectionState* home_;  // null once moved from
    std::optional<Connection> conn_;
};

// A run of reads in one deferred transaction. Outside a transaction every statement begins and
// ends a read of its own, with its locks and its look at the log, and a page of the session list
// runs about a thousand statements; inside one they also see one snapshot. It begins nothing
// where a transaction is already open (the reads belong to that one) or where BEGIN fails (each
// read then runs on its own, as it would have; `failure` says why, for a caller that needs the
// one snapshot). It ends with COMMIT, so that a write among the reads is kept as it would be
// outside it, and rolls back only if COMMIT fails, so that the connection is never left inside it.
class ReadBatch {
public:
    explicit ReadBatch(Connection& conn);
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;
    ~ReadBatch();

    const std::optional<LibraryError>& failure() const { return failure_; }

private:
    detail::ConnectionState* state_ = nullptr;  // null when it began nothing
    std::optional<LibraryError> failure_;
};

// "?first, ?first+1, ...": `count` numbered parameters, for a statement written for a list.
std::string numbered_parameters(int first, std::size_t count);
// "(?first, ...), (...)": `rows` rows of `columns` numbered parameters each, from `first` on.
std::string parameter_rows(std::size_t rows, int columns, int first);

// ---- templates ----

template <class T>
Result<void> Statement::bind_any(int index, const T& value) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, Null> || std::is_same_v<U, std::nullptr_t> ||
                  std::is_same_v<U, std::nullopt_t>) {
        return bind_value(index, Null{});
    } else if constexpr (detail::IsOptional<U>::value) {
        if (!value) return bind_value(index, Null{});
        return bind_any(index, *value);
    } else if constexpr (std::is_same_v<U, bool>) {
        return bind_value(index, static_cast<std::int64_t>(value ? 1 : 0));
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_unsigned_v<U> && sizeof(U) >= sizeof(std::int64_t)) {
            if (value > static_cast<U>(std::numeric_limits<std::int64_t>::max()))
                return std::unexpected(LibraryError::sqlite(
                    25 /* SQLITE_RANGE */, "integer " + std::to_string(value) + " does not fit a 64-bit signed value"));
        }
        return bind_value(index, static_cast<std::int64_t>(value));
    } else if constexpr (std::is_floating_point_v<U>) {
        return bind_value(index, static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
        return bind_value(index, std::string_view(value));
    } else if constexpr (std::is_convertible_v<const U&, Blob>) {
        return bind_value(index, Blob(value));
    } else {
        static_assert(sizeof(U) == 0, "no SQL binding for this type");
    }
}

template <class... Args>
Result<void> Statement::bind(const Args&... args) {
    constexpr int given = static_cast<int>(sizeof...(Args));
    if (parameter_count() != given) return std::unexpected(parameter_count_error(given));
    Result<void> result{};
    int index = 0;
    // Stops at the first failure: later values are not bound.
    ((result = result ? bind_any(++index, args) : result), ...);
    return result;
}

template <class T>
Result<T> Statement::get(int column) const {
    using U = std::remove_cvref_t<T>;
    if constexpr (detail::IsOptional<U>::value) {
        if (column_type(column) == ColumnType::Null) return U{};
        auto inner = get<typename U::value_type>(column);
        if (!inner) return std::unexpected(inner.error());
        return U(std::move(*inner));
    } else if constexpr (std::is_same_v<U, bool>) {
        auto v = get_int64(column);
        if (!v) return std::unexpected(v.error());
        return *v != 0;
    } else if constexpr (std::is_integral_v<U>) {
        auto v = get_int64(column);
        if (!v) return std::unexpected(v.error());
        if constexpr (std::is_unsigned_v<U>) {
            if (*v < 0 || static_cast<std::uint64_t>(*v) > std::numeric_limits<U>::max())
                return std::unexpected(range_error(column, *v));
        } else if constexpr (sizeof(U) < sizeof(std::int64_t)) {
            if (*v < std::numeric_limits<U>::min() || *v > std::numeric_limits<U>::max())
                return std::unexpected(range_error(column, *v));
        }
        return static_cast<U>(*v);
    } else if constexpr (std::is_same_v<U, double>) {
        return get_double(column);
    } else if constexpr (std::is_same_v<U, std::string>) {
        return get_text(column);
    } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
        return get_blob(column);
    } else {
        static_assert(sizeof(U) == 0, "no SQL column reading for this type");
    }
}

template <class... Args>
Result<std::int64_t> Connection::execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    return st->run();
}

namespace detail {
template <class... T, std::size_t... I>
Result<std::tuple<T...>> read_row(const Statement& st, std::index_sequence<I...>) {
    std::tuple<Result<T>...> cells{st.template get<T>(static_cast<int>(I))...};
    std::optional<LibraryError> failure;
    ((failure = failure ? failure
                        : (std::get<I>(cells) ? std::nullopt : std::optional(std::get<I>(cells).error()))),
     ...);
    if (failure) return std::unexpected(*failure);
    return std::tuple<T...>{std::move(*std::get<I>(cells))...};
}
}  // namespace detail

template <class... T, class... Args>
Result<std::optional<std::tuple<T...>>> Connection::query_row(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<std::tuple<T...>>{};
    auto row = detail::read_row<T...>(*st, std::index_sequence_for<T...>{});
    if (!row) return std::unexpected(row.error());
    return std::optional<std::tuple<T...>>(std::move(*row));
}

template <class T, class... Args>
Result<std::optional<T>> Connection::query_value(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    auto has_row = st->step();
    if (!has_row) return std::unexpected(has_row.error());
    if (!*has_row) return std::optional<T>{};
    auto v = st->template get<T>(0);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
}

template <class... T, class... Args>
Result<std::vector<std::tuple<T...>>> Connection::query_rows(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(args...); !b) return std::unexpected(b.error());
    std::vector<std::tuple<T...>> rows;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) break;
        auto row = detail::read_row<T...>(*st, std::index_sequence_for<T...>{});
        if (!row) return std::unexpected(row.error());
        rows.push_back(std::move(*row));
    }
    return rows;
}

// Runs `body` inside the savepoint `name`: a failure of the body rolls all of it back. The
// body's result type says how a failure to open or release the savepoint is told: as the
// library error itself, or through the error type's `from(LibraryError)`.
template <class Body>
auto in_savepoint(Connection& conn, std::string_view name, Body&& body) -> decltype(body()) {
    using R = decltype(body());
    using E = typename R::error_type;
    const auto failed = [](LibraryError e) -> R {
        if constexpr (std::is_same_v<E, LibraryError>) return std::unexpected(std::move(e));
        else return std::unexpected(E::from(std::move(e)));
    };
    auto sp = conn.savepoint(name);
    if (!sp) return failed(sp.error());
    R out = body();
    if (!out) {
        (void)sp->rollback();
        return out;
    }
    if (auto released = sp->release(); !released) return failed(released.error());
    return out;
}

}  // namespace velmora::library::db
