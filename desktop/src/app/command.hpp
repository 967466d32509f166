#pragma once
// What a command sees of its call: the front end's arguments, read and converted one key at a
// time with the exact failure texts, the values the shell fills in, and the answer it gives.
#include <climits>
#include <cmath>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bounded_json.hpp"
#include "app/shared_values.hpp"

namespace velmora::app {

// One answer: success with the JSON text of the value, or failure with a JSON string.
struct Answer {
    bool ok = false;
    std::string json;
    bool operator==(const Answer&) const = default;
};

// A call as the platform hands it over. `respond` takes exactly one answer, from any thread.
struct Call {
    std::string name;
    std::string args_json = "{}";                    // the arguments object as JSON text
    std::optional<std::vector<std::uint8_t>> bytes;  // a raw byte body in place of the object
    std::function<void(Answer)> respond;
};

// A command's result: a value (null for nothing) or the error text the user sees. Records with
// declared fields keep their member order; values built as `nlohmann::json` convert with their
// keys sorted.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// A handle through which a command sends the page messages while it runs.
class Channel {
public:
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    Channel(std::uint64_t id, platform::EventSink* sink) : id_(id), sink_(sink) {}
    std::uint64_t id() const { return id_; }
    // False when the page no longer takes the messages.
    bool send(const nlohmann::ordered_json& message) const;

private:
    std::uint64_t id_;
    platform::EventSink* sink_;
};

namespace detail {

// serde-style descriptions of what was found, for the type-mismatch texts.
std::string describe_unexpected(const nlohmann::json& v);
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

template <typename T>
struct Decode;

template <>
struct Decode<std::string> {
    static std::expected<std::string, std::string> from(const nlohmann::json& v) {
        if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
        return v.get<std::string>();
    }
};

template <>
struct Decode<bool> {
    static std::expected<bool, std::string> from(const nlohmann::json& v) {
        if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    }
};

template <>
struct Decode<double> {
    static std::expected<double, std::string> from(const nlohmann::json& v) {
        if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    }
};

template <>
struct Decode<nlohmann::json> {
    static std::expected<nlohmann::json, std::string> from(const nlohmann::json& v) { return v; }
};

std::string integer_name(bool is_signed, int bits);

template <typename I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Decode<I> {
    static std::expected<I, std::string> from(const nlohmann::json& v) {
        const std::string name = integer_name(std::is_signed_v<I>, static_cast<int>(sizeof(I) * 8));
        using L = std::numeric_limits<I>;
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(L::max()))
                return std::unexpected("invalid value: " + describe_unexpected(v) + ", expected " + name);
            return static_cast<I>(u);
        }
        if (v.is_number_integer()) {
            const auto i = v.get<std::int64_t>();
            if (i < static_cast<std::int64_t>(L::min()) ||
                (i > 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(L::max())))
                return std::unexpected("invalid value: " + describe_unexpected(v) + ", expected " + name);
            return static_cast<I>(i);
        }
        // The page's numbers have no integer type of their own: a whole float counts by value.
        if (v.is_number_float()) {
            const double d = v.get<double>();
            // Checked before the cast: a NaN or out-of-range double cast to an integer is undefined.
            if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                const auto i = static_cast<std::int64_t>(d);
                if (i >= static_cast<std::int64_t>(L::min()) &&
                    (i <= 0 || static_cast<std::uint64_t>(i) <= static_cast<std::uint64_t>(L::max())))
                    return static_cast<I>(i);
            }
        }
        return std::unexpected(invalid_type(v, name));
    }
};

template <typename T>
struct Decode<std::vector<T>> {
    static std::expected<std::vector<T>, std::string> from(const nlohmann::json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto d = Decode<T>::from(e);
            if (!d) return std::unexpected(d.error());
            out.push_back(std::move(*d));
        }
        return out;
    }
};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using inner = T;
};

}  // namespace detail

// The longest path the system takes, its closing NUL left out.
inline constexpr std::size_t kMaxPathBytes = PATH_MAX - 1;
// Far more files or folders than a pick of the page ever sends in one call.
inline constexpr std::size_t kMaxPathsPerCall = 10'000;
extern const std::string kPathTooLong;   // "A path cannot be longer than 4095 bytes."
extern const std::string kTooManyPaths;  // "At most 10,000 files or folders can be given at once. ..."

class Invocation {
public:
    Invocation(std::string command, nlohmann::json args, bool bytes_payload, const SharedValues& shared)
        : command_(std::move(command)), args_(std::move(args)), bytes_(bytes_payload), shared_(shared) {}

    const std::string& command() const { return command_; }

    // The arguments as the page sent them, for readers that must see every key (empty for a
    // bytes payload).
    const std::string& raw_args() const { return raw_args_; }
    void set_raw_args(std::string text) { raw_args_ = std::move(text); }

    // The front-end argument under `key`, converted to T; std::optional<U> takes an absent key
    // or null as none. Failures carry the full answer text.
    template <typename T>
    std::expected<T, std::string> arg(std::string_view key) const {
        if (bytes_) return std::unexpected(wrap(key, "command " + command_ + " expected a value for key " +
                                                         std::string(key) + " but the IPC call used a bytes payload"));
        const nlohmann::json* v = find(key);
        if constexpr (detail::IsOptional<T>::value) {
            using U = typename detail::IsOptional<T>::inner;
            if (!v || v->is_null()) return T{};
            auto d = decode<U>(*v);
            if (!d) return std::unexpected(wrap(key, d.error()));
            return T{std::move(*d)};
        } else {
            if (!v) return std::unexpected(wrap(key, "command " + command_ + " missing required key " + std::string(key)));
            auto d = decode<T>(*v);
            if (!d) return std::unexpected(wrap(key, d.error()));
            return std::move(*d);
        }
    }

    // A path the page names under `key`: a string shorter than kMaxPathBytes + 1 bytes. A longer
    // one is refused before it is copied, with the sentence kPathTooLong as the whole answer.
    std::expected<std::string, std::string> path_arg(std::string_view key) const;
    // A list of such paths, at most kMaxPathsPerCall of them; a longer list, or one holding a
    // path too long, is refused before any element is copied (kTooManyPaths, kPathTooLong).
    std::expected<std::vector<std::string>, std::string> path_list_arg(std::string_view key) const;

    // A shell-filled value.
    template <typename T>
    std::expected<std::shared_ptr<T>, std::string> shell(std::string_view key) const {
        if (auto v = shared_.cell<T>().get()) return v;
        return std::unexpected("the value `" + std::string(key) + "` of command `" + command_ +
                               "` is not ready yet");
    }

private:
    const nlohmann::json* find(std::string_view key) const;
    std::string wrap(std::string_view key, const std::string& inner) const {
        return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + inner;
    }
    template <typename T>
    std::expected<T, std::string> decode(const nlohmann::json& v) const {
        if constexpr (std::is_same_v<T, Channel>) return decode_channel(v);
        else return detail::Decode<T>::from(v);
    }
    std::expected<Channel, std::string> decode_channel(const nlohmann::json& v) const;

    std::string command_;
    std::string raw_args_;
    nlohmann::json args_;
    bool bytes_;
    const SharedValues& shared_;
};

using Handler = std::function<CommandResult(Invocation&)>;


// Arguments as they may be logged: the values of "password" and "newPassword", at any depth,
// are replaced, and a long text is cut. Takes arguments within kMaxArgumentDepth.
std::string loggable_arguments(const nlohmann::json& args);

}  // namespace velmora::app
