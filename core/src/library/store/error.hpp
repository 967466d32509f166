#pragma once
// The error of every library operation. Its display text is what the user sees.
#include <string>
#include <system_error>

namespace velmora::library {

struct LibraryError {
    enum class Kind { Sqlite = 0, Io = 1, Schema = 2 };
    Kind kind;
    // The engine's, the system's or our own message, without the kind's prefix.
    std::string message;
    // The engine's extended result code for Sqlite errors (SQLITE_CONSTRAINT_UNIQUE, ...); 0 otherwise.
    int sqlite_code = 0;

    static LibraryError sqlite(int code, std::string m) { return {Kind::Sqlite, std::move(m), code}; }
    static LibraryError io(std::string m) { return {Kind::Io, std::move(m), 0}; }
    static LibraryError io(const std::error_code& ec) { return {Kind::Io, ec.message(), 0}; }
    static LibraryError schema(std::string m) { return {Kind::Schema, std::move(m), 0}; }

    // "sqlite: {}", "io: {}" or "schema: {}" around the message.
    std::string text() const;
    bool operator==(const LibraryError&) const = default;
};

}  // namespace velmora::library
