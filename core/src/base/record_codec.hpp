#pragma once
// The one strict reader and writer of the system's JSON records.
//
// A record is a plain struct whose fields are declared once, in order, next to it:
//
//   struct PurgeClock {
//       std::int64_t now_ms = 0;
//       std::optional<std::int64_t> monotonic_ms;
//       std::optional<std::string> boot_id;
//   };
//   constexpr auto describe_record(record_codec::Tag<PurgeClock>) {
//       using namespace record_codec;
//       return record("PurgeClock", required<&PurgeClock::now_ms>("now_ms"),
//                     optional<&PurgeClock::monotonic_ms>("monotonic_ms"),
//                     optional<&PurgeClock::boot_id>("boot_id"));
//   }
//
// `describe_record` lives in the record's own namespace (it is found by argument-dependent
// lookup). Then `from_text<PurgeClock>(text)`, `from_value<PurgeClock>(json)`,
// `from_text<std::vector<PurgeClock>>(text)`, `to_text(clock)` and `to_value(clock)` work,
// and PurgeClock can be a field of another record.
//
// Reading. A record is an object whose keys are the field names (exact, case-sensitive) or,
// in its array form, an array of the field values in declaration order. Unknown keys are
// read and dropped. A key seen twice fails with "duplicate field `x`"; once the object
// closes, the first required field not seen fails with "missing field `x`". An optional
// field reads absent or null as none; a defaulted field reads absent as its default (and
// may be left off the end of the array form). An array that ends early fails with
// "invalid length N, expected struct X with K elements"; one with values left over fails
// with "trailing characters" from text, and with "invalid length N, expected fewer
// elements in array" from a parsed value. Arrays and objects nest at most
// ReadOptions::max_depth deep ("recursion limit exceeded"). Errors from text carry
// " at line L column C" (1-based line, column of the byte in bytes); errors from a parsed
// value carry no place.
//
// Field values: `std::int32_t` and `std::int64_t` take JSON numbers without fraction or
// exponent within their range ("invalid type: floating point `1.0`, expected i32",
// "invalid value: integer `3000000000`, expected i32"); `double` takes any number; `bool`,
// `std::string` (escapes decoded, UTF-8 checked), `std::optional<T>`, `std::vector<T>`
// ("a sequence"), nested records, and `nlohmann::json` (any value) are the other kinds.
//
// The value kinds named in "invalid type: {}, expected {}": `string "abc"` (quotes,
// backslashes and control characters escaped), `integer `5``, `floating point `1.5``,
// `boolean `true``, `null`, `sequence` (an array), `map` (an object). Expected parts:
// "struct X" for a record, "i32", "i64", "f64", "a boolean", "a string", "a sequence",
// "a map".
//
// Writing is compact, in declaration order: integers in decimal, doubles in their shortest
// round-trip form with ".0" on integral values, non-finite doubles and empty optionals as
// null, strings escaped (invalid UTF-8 replaced by U+FFFD). Writing cannot fail.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::record_codec {

struct Error {
    std::string message;     // e.g. "missing field `now_ms`"
    std::size_t line = 0;    // 1-based; 0 for a read from a parsed value
    std::size_t column = 0;  // bytes from the start of the line to the place, 1-based
    // The message, followed by " at line L column C" for a read from text.
    std::string text() const;
    bool operator==(const Error&) const = default;
};

struct ReadOptions {
    // Deepest nesting of arrays and objects, the record's own counted as 1.
    std::size_t max_depth = 128;
    // The values of unknown keys, read from text, are checked without the depth limit (and
    // without recursion), for answers whose records nest less deep than what they skip.
    bool unbounded_skips = false;
};

enum class Presence { Required, Optional, Defaulted };

class ValueReader;
class ValueWriter;

// One declared field, type-erased. Build it with required/optional/defaulted below.
struct Field {
    std::string_view name;
    Presence presence;
    bool (*read)(ValueReader&, void* record);
    void (*absent)(void* record);  // sets none or the default; unused for required fields
    void (*write)(ValueWriter&, const void* record);
};

struct RecordInfo {
    std::string_view name;  // "PurgeClock": errors say "struct PurgeClock"
    std::span<const Field> fields;
};

using ElementFn = bool (*)(ValueReader&, void* context);

// One JSON value being read, from text or from a parsed value. Codecs of field types call
// it; every read returns false once it failed, with the error kept by the reader.
class ValueReader {
public:
    enum class Null { Yes, No, Failed };

    virtual bool read_i32(std::int32_t& out) = 0;
    virtual bool read_i64(std::int64_t& out) = 0;
    virtual bool read_f64(double& out) = 0;
    virtual bool read_bool(bool& out) = 0;
    // `expected` names the field's kind in an "invalid type" error.
    virtual bool read_string(std::string& out, std::string_view expected = "a string") = 0;
    virtual bool read_json(nlohmann::json& out) = 0;         // any value
    virtual bool read_json_object(nlohmann::json& out) = 0;  // an object ("a map")
    virtual bool read_record(const RecordInfo& record, void* out) = 0;
    // Calls `element` once per array element ("a sequence" when the value is no array).
    virtual bool read_sequence(ElementFn element, void* context) = 0;
    // Consumes a null if one comes next.
    virtual Null take_null() = 0;
    // Fails the read with `message`, placed where the reader stands (after the last value).
    virtual void fail(std::string message) = 0;

protected:
    ~ValueReader() = default;
};

class ValueWriter {
public:
    virtual void write_null() = 0;
    virtual void write_bool(bool value) = 0;
    virtual void write_i64(std::int64_t value) = 0;
    virtual void write_f64(double value) = 0;  // not finite: null
    virtual void write_string(std::string_view value) = 0;
    virtual void write_json(const nlohmann::json& value) = 0;
    virtual void begin_object() = 0;
    virtual void key(std::string_view name) = 0;
    virtual void end_object() = 0;
    virtual void begin_array() = 0;
    virtual void end_array() = 0;

    void write_record(const RecordInfo& record, const void* value);

protected:
    ~ValueWriter() = default;
};

template <class T>
struct Tag {};

template <class T>
concept Described = requires { describe_record(Tag<T>{}); };

template <class R, std::size_t N>
struct Record {
    using Type = R;
    std::string_view name;
    std::array<Field, N> fields;
};

template <class T>
inline constexpr auto record_of = describe_record(Tag<T>{});

template <class T>
inline constexpr RecordInfo record_info{record_of<T>.name, record_of<T>.fields};

// ---- codecs of field values: `static bool read(ValueReader&, T&)`, `static void write(ValueWriter&, const T&)`

template <class T>
struct DefaultCodec;  // no codec for this type: give the field one explicitly

struct I32Codec {
    static bool read(ValueReader& r, std::int32_t& v) { return r.read_i32(v); }
    static void write(ValueWriter& w, const std::int32_t& v) { w.write_i64(v); }
};
struct I64Codec {
    static bool read(ValueReader& r, std::int64_t& v) { return r.read_i64(v); }
    static void write(ValueWriter& w, const std::int64_t& v) { w.write_i64(v); }
};
struct F64Codec {
    static bool read(ValueReader& r, double& v) { return r.read_f64(v); }
    static void write(ValueWriter& w, const double& v) { w.write_f64(v); }
};
struct BoolCodec {
    static bool read(ValueReader& r, bool& v) { return r.read_bool(v); }
    static void write(ValueWriter& w, const bool& v) { w.write_bool(v); }
};
struct StringCodec {
    static bool read(ValueReader& r, std::string& v) { return r.read_string(v); }
    static void write(ValueWriter& w, const std::string& v) { w.write_string(v); }
};
struct JsonCodec {  // any JSON value
    static bool read(ValueReader& r, nlohmann::json& v) { return r.read_json(v); }
    static void write(ValueWriter& w, const nlohmann::json& v) { w.write_json(v); }
};
struct JsonObjectCodec {  // a JSON object, kept as a parsed value
    static bool read(ValueReader& r, nlohmann::json& v) { return r.read_json_object(v); }
    static void write(ValueWriter& w, const nlohmann::json& v) { w.write_json(v); }
};

template <class Inner>
struct OptionalCodec {
    template <class T>
    static bool read(ValueReader& r, std::optional<T>& v) {
        switch (r.take_null()) {
            case ValueReader::Null::Yes: v.reset(); return true;
            case ValueReader::Null::Failed: return false;
            case ValueReader::Null::No: break;
        }
        v.emplace();
        return Inner::read(r, *v);
    }
    template <class T>
    static void write(ValueWriter& w, const std::optional<T>& v) {
        if (v) {
            Inner::write(w, *v);
        } else {
            w.write_null();
        }
    }
};

template <class Inner>
struct SequenceCodec {
    template <class T>
    static bool read(ValueReader& r, std::vector<T>& v) {
        v.clear();
        return r.read_sequence(
            [](ValueReader& er, void* context) {
                auto& list = *static_cast<std::vector<T>*>(context);
                list.emplace_back();
                return Inner::read(er, list.back());
            },
            &v);
    }
    template <class T>
    static void write(ValueWriter& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& e : v) Inner::write(w, e);
        w.end_array();
    }
};

template <class T>
struct RecordCodec {
    static_assert(std::is_same_v<typename std::remove_cvref_t<decltype(record_of<T>)>::Type, T>,
                  "describe_record(Tag<T>) must declare fields of T");
    static bool read(ValueReader& r, T& v) { return r.read_record(record_info<T>, &v); }
    static void write(ValueWriter& w, const T& v) { w.write_record(record_info<T>, &v); }
};

template <> struct DefaultCodec<std::int32_t> : I32Codec {};
template <> struct DefaultCodec<std::int64_t> : I64Codec {};
template <> struct DefaultCodec<double> : F64Codec {};
template <> struct DefaultCodec<bool> : BoolCodec {};
template <> struct DefaultCodec<std::string> : StringCodec {};
template <> struct DefaultCodec<nlohmann::json> : JsonCodec {};
template <class T> struct DefaultCodec<std::optional<T>> : OptionalCodec<DefaultCodec<T>> {};
template <class T> struct DefaultCodec<std::vector<T>> : SequenceCodec<DefaultCodec<T>> {};
template <Described T> struct DefaultCodec<T> : RecordCodec<T> {};

// ---- field declarations

namespace detail {

template <class>
struct MemberOf;
template <class C, class M>
struct MemberOf<M C::*> {
    using Record = C;
    using Value = M;
};
template <auto P> using RecordOf = typename MemberOf<decltype(P)>::Record;
template <auto P> using ValueOf = typename MemberOf<decltype(P)>::Value;

template <class T> inline constexpr bool is_optional = false;
template <class T> inline constexpr bool is_optional<std::optional<T>> = true;

template <auto P, class Codec>
bool read_member(ValueReader& r, void* record) {
    return Codec::read(r, static_cast<RecordOf<P>*>(record)->*P);
}
template <auto P, class Codec>
void write_member(ValueWriter& w, const void* record) {
    Codec::write(w, static_cast<const RecordOf<P>*>(record)->*P);
}
template <auto P>
void clear_member(void* record) {
    static_cast<RecordOf<P>*>(record)->*P = ValueOf<P>{};
}
template <auto P, auto Default>
void default_member(void* record) {
    static_cast<RecordOf<P>*>(record)->*P = Default();
}

}  // namespace detail

// A field checked at compile time to belong to record R.
template <class R>
struct TypedField {
    Field field;
};

template <auto P, class Codec = DefaultCodec<detail::ValueOf<P>>>
constexpr TypedField<detail::RecordOf<P>> required(std::string_view name) {
    return {{name, Presence::Required, &detail::read_member<P, Codec>, nullptr, &detail::write_member<P, Codec>}};
}

// Absent or null: none. The member is a std::optional.
template <auto P, class Codec = DefaultCodec<detail::ValueOf<P>>>
constexpr TypedField<detail::RecordOf<P>> optional(std::string_view name) {
    static_assert(detail::is_optional<detail::ValueOf<P>>, "an optional field is held in a std::optional");
    return {{name, Presence::Optional, &detail::read_member<P, Codec>, &detail::clear_member<P>,
             &detail::write_member<P, Codec>}};
}

// Absent: the member's empty value (0, "", none, null).
template <auto P, class Codec = DefaultCodec<detail::ValueOf<P>>>
constexpr TypedField<detail::RecordOf<P>> defaulted(std::string_view name) {
    return {{name, Presence::Defaulted, &detail::read_member<P, Codec>, &detail::clear_member<P>,
             &detail::write_member<P, Codec>}};
}

// Absent: the value `Default()` gives.
template <auto P, auto Default, class Codec = DefaultCodec<detail::ValueOf<P>>>
constexpr TypedField<detail::RecordOf<P>> defaulted_to(std::string_view name) {
    return {{name, Presence::Defaulted, &detail::read_member<P, Codec>, &detail::default_member<P, Default>,
             &detail::write_member<P, Codec>}};
}

template <class R, class... Rest>
constexpr Record<R, 1 + sizeof...(Rest)> record(std::string_view name, TypedField<R> first, TypedField<Rest>... rest) {
    static_assert((std::is_same_v<R, Rest> && ...), "every field is a member of the same record");
    static_assert(1 + sizeof...(Rest) <= 64, "a record has at most 64 fields");
    return {name, {first.field, rest.field...}};
}

// ---- reading and writing

namespace detail {

using ReadFn = bool (*)(ValueReader&, void* out);
using WriteFn = void (*)(ValueWriter&, const void* in);

std::optional<Error> read_text(std::string_view text, const ReadOptions& options, ReadFn read, void* out);
std::optional<Error> read_value(const nlohmann::json& value, ReadFn read, void* out);
void write_text(std::string& out, WriteFn write, const void* in);
void write_value(nlohmann::json& out, WriteFn write, const void* in);

template <class T, class Codec>
bool read_as(ValueReader& r, void* out) {
    return Codec::read(r, *static_cast<T*>(out));
}
template <class T, class Codec>
void write_as(ValueWriter& w, const void* in) {
    Codec::write(w, *static_cast<const T*>(in));
}

}  // namespace detail

// The whole text is one value of T (white space around it allowed).
template <class T, class Codec = DefaultCodec<T>>
std::expected<T, Error> from_text(std::string_view text, const ReadOptions& options = {}) {
    T out{};
    if (auto error = detail::read_text(text, options, &detail::read_as<T, Codec>, &out)) {
        return std::unexpected(std::move(*error));
    }
    return out;
}

// Reads T from an already parsed value, which is left untouched.
template <class T, class Codec = DefaultCodec<T>>
std::expected<T, Error> from_value(const nlohmann::json& value) {
    T out{};
    if (auto error = detail::read_value(value, &detail::read_as<T, Codec>, &out)) {
        return std::unexpected(std::move(*error));
    }
    return out;
}

template <class T, class Codec = DefaultCodec<T>>
std::string to_text(const T& value) {
    std::string out;
    detail::write_text(out, &detail::write_as<T, Codec>, &value);
    return out;
}

// As a parsed value; its objects keep their keys sorted.
template <class T, class Codec = DefaultCodec<T>, class Json = nlohmann::json>
Json to_value(const T& value) {
    Json out;
    detail::write_value(out, &detail::write_as<T, Codec>, &value);
    return out;
}

}  // namespace velmora::record_codec
