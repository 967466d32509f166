#include "app/command.hpp"

#include <array>
#include <charconv>

#include "platform/interfaces.hpp"

namespace velmora::app {
namespace detail {

std::string describe_unexpected(const nlohmann::json& v) {
    switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: {
        std::array<char, 64> buf{};
        auto r = std::to_chars(buf.data(), buf.data() + buf.size(), v.get<double>());
        return "floating point `" + std::string(buf.data(), r.ptr) + "`";
    }
    case nlohmann::json::value_t::string: return "string " + v.dump();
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

bool Channel::send(const nlohmann::ordered_json& message) const {
    if (!sink_) return false;
    try {
        return sink_->send_channel(id_, message.dump());
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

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
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) return refuse();
    platform::EventSink* sink = nullptr;
    if (auto app = shared_.app.get()) sink = &app->events;
    return Channel(id, sink);
}

namespace {

void redact(nlohmann::json& v) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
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
    std::string text = copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() > kMaxLogged) {
        text.resize(kMaxLogged);
        // Cut on a character boundary.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
        text += "…";
    }
    return text;
}

}  // namespace velmora::app
