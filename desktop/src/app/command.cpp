/*
 * Turns the JSON arguments of a page's call into typed values or into the failure sentence the
 * page gets back. The path readers test sizes on the stored JSON first and then hand over to arg,
 * which looks the key up with find, decodes it and words every other failure. Channel arguments go
 * through decode_channel, which ties the parsed id to the application's event sink, if there is
 * one, for later sends. Logging works on a redacted copy, so the arguments a command reads stay as
 * they were.
 */
#include "app/command.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/interfaces.hpp"

namespace velmora::app {
namespace detail {

namespace {

// A text as a failure names it: quoted as JSON, no more than its first 64 bytes (cut where a
// character begins), so that an answer never carries back a long value the page sent.
std::string shown_text(const std::string& text) {
    constexpr std::size_t kShownBytes = 64;
    if (text.size() <= kShownBytes) return nlohmann::json(text).dump();
    // Steps back while the first dropped byte is a UTF-8 continuation byte. With a three-byte
    // character at bytes 62 to 64, cut goes from 64 to 62 and the whole character is left out.
    std::size_t cut = kShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string shown = nlohmann::json(text.substr(0, cut)).dump();
    // The ellipsis goes in front of the closing quote that dump wrote, so the shown text still
    // reads as one quoted string.
    shown.insert(shown.size() - 1, "\u2026");
    return shown;
}

}  // namespace

std::string describe_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
        std::array<char, 64> buf{};
        // Writes the shortest text that reads back as the same double, which fits well within 64
        // bytes. No NUL is written, so r.ptr marks the end; 1.5 gives "1.5" and 3.0 gives "3".
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v.get<double>());
        return "floating point `" + std::string(buf.data(), r.ptr) + "`";
    }
    case nlohmann::json::value_t::string: return "string " + shown_text(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "a value";
    }
}

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
    return "invalid type: " + describe_unexpected(v) + ", expected " + std::string(expected);
}

std::string integer_name(bool is_signed, int bits) { return (is_signed ? "i" : "u") + std::to_string(bits); }

}  // namespace detail

// A message holding invalid UTF-8 makes dump throw; that counts as not sent, so the command sees
// false and no exception.
bool Channel::send(const nlohmann::ordered_json& message) const {
    if (!sink_) return false;
    try {
        return sink_->send_channel(id_, message.dump());
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

const std::string kPathTooLong = "A path cannot be longer than " + std::to_string(kMaxPathBytes) + " bytes.";
// The sentence below spells the number by hand, so changing the bound stops the build until the
// text is changed too.
static_assert(kMaxPathsPerCall == 10'000, "the sentence names the bound");
const std::string kTooManyPaths = "At most 10,000 files or folders can be given at once. Pick fewer and try again.";

namespace {

// Counts bytes, not characters. A value that is no string passes, so that the decoder can report
// its type.
bool too_long_path(const nlohmann::json& v) {
    return v.is_string() && v.get_ref<const std::string&>().size() > kMaxPathBytes;
}

}  // namespace

std::expected<std::string, std::string> Invocation::path_arg(std::string_view key) const {
    // For a bytes payload the lookup is skipped and arg gives its own failure for that case; a
    // missing key also falls through to arg.
    if (const nlohmann::json* v = bytes_ ? nullptr : find(key); v && too_long_path(*v))
        return std::unexpected(kPathTooLong);
    return arg<std::string>(key);
}

std::expected<std::vector<std::string>, std::string> Invocation::path_list_arg(std::string_view key) const {
    if (const nlohmann::json* v = bytes_ ? nullptr : find(key); v && v->is_array()) {
        // The count comes first, so an oversized list is refused without a look at its elements:
        // 10,000 paths pass, 10,001 do not.
        if (v->size() > kMaxPathsPerCall) return std::unexpected(kTooManyPaths);
        if (std::any_of(v->begin(), v->end(), too_long_path)) return std::unexpected(kPathTooLong);
    }
    return arg<std::vector<std::string>>(key);
}

// Null means the key is absent; a key holding JSON null is found, which lets arg tell the two
// apart. The pointer leads into args_ and owns nothing.
const nlohmann::json* Invocation::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

std::expected<Channel, std::string> Invocation::decode_channel(const nlohmann::json& v) const {
    auto refuse = [&] {
        const std::string shown = v.is_string() ? v.get<std::string>() : v.dump();
        return std::unexpected("invalid channel value `" + shown + "`, expected a string in the `" +
                               std::string(Channel::kPrefix) + "ID` format");
    };
    if (!v.is_string()) return refuse();
    const auto& s = v.get_ref<const std::string&>();
    if (!s.starts_with(Channel::kPrefix)) return refuse();
    const std::string_view digits = std::string_view(s).substr(Channel::kPrefix.size());
    std::uint64_t id = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // The digits must fill the rest of the text: "__CHANNEL__:7" gives id 7, while
    // "__CHANNEL__:7x" stops early and an id above 64 bits sets ec, so both are refused.
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return refuse();
    platform::EventSink* sink = nullptr;
    // Without an application value the channel is still made, with a null sink, and its send
    // answers false.
    if (auto app = shared_.app.get()) sink = &app->events;
    return Channel(id, sink);
}

namespace {

void redact(nlohmann::json& v) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // The whole value is replaced, even an object or array, so nothing beneath such a key
            // is visited. Keys must match exactly, case included.
            if (it.key() == "password" || it.key() == "newPassword") *it = "[redacted]";
            else redact(*it);
        }
    } else if (v.is_array()) {
        for (auto& e : v) redact(e);
    }
}

}  // namespace

std::string loggable_arguments(const nlohmann::json& args) {
    constexpr std::size_t kMaxLogged = 2000;
    nlohmann::json copy = args;
    redact(copy);
    // The replace handler puts U+FFFD in place of invalid UTF-8, where the default would throw and
    // lose the log entry.
    std::string text = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxLogged) {
        text.resize(kMaxLogged);
        // Cut on a character boundary.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        // Removes the lead byte whose continuation bytes the loop has just taken off. If a
        // three-byte character begins at byte 1998, the cut keeps two of its bytes; both go and
        // 1998 bytes remain before the ellipsis.
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
        text += "…";
    }
    return text;
}

}  // namespace velmora::app
