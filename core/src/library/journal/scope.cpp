#include "library/journal/scope.hpp"

#include <nlohmann/json.hpp>

#include "library/settings.hpp"

namespace velmora::library::journal {
namespace {

// Reads the record in its object form (unknown keys skipped, a repeated field refused) or
// its array form (exactly the two fields in order), as every stored record is read.
class ScopeReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::optional<Scope> result() const {
        if (failed_ || !done_ || !base_url_ || !user_id_) return std::nullopt;
        return Scope{*base_url_, *user_id_};
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool string(string_t& value) override {
        if (depth_ != 1) return depth_ > 1 || fail();
        std::optional<std::string>* field = target();
        if (!field) return !array_form_ || fail();  // an unknown key's value, or a third element
        *field = value;
        advance();
        return true;
    }
    bool start_object(std::size_t) override { return open(false); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& key) override {
        if (depth_ != 1) return true;
        current_ = key == "base_url" ? Field::BaseUrl : key == "account_user_id" ? Field::UserId : Field::Unknown;
        if (current_ == Field::Unknown) return true;
        return target()->has_value() ? fail() : true;  // duplicate field
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return fail(); }

private:
    enum class Field { Unknown, BaseUrl, UserId };
    static constexpr int kMaxDepth = 128;

    bool fail() {
        failed_ = true;
        return false;
    }
    std::optional<std::string>* target() {
        if (array_form_) {
            if (elements_ == 0) return &base_url_;
            if (elements_ == 1) return &user_id_;
            return nullptr;
        }
        if (current_ == Field::BaseUrl) return &base_url_;
        if (current_ == Field::UserId) return &user_id_;
        return nullptr;
    }
    void advance() {
        ++elements_;
        current_ = Field::Unknown;
    }
    bool scalar() {
        if (depth_ == 0) return fail();  // not a record at all
        if (depth_ > 1) return true;
        if (array_form_ || target()) return fail();  // a field that is not a string
        return true;
    }
    bool open(bool array) {
        if (++depth_ > kMaxDepth) return fail();
        if (depth_ == 1) {
            array_form_ = array;
            return true;
        }
        if (depth_ == 2 && (array_form_ || target())) return fail();
        return true;
    }
    bool close() {
        if (depth_ == 1) {
            if (array_form_ && elements_ != 2) return fail();
            done_ = true;
        }
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool array_form_ = false;
    bool failed_ = false;
    bool done_ = false;
    int elements_ = 0;
    Field current_ = Field::Unknown;
    std::optional<std::string> base_url_;
    std::optional<std::string> user_id_;
};

}  // namespace

std::optional<Scope> parse_scope(std::string_view json) {
    ScopeReader reader;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(json, &reader);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    return reader.result();
}

db::Result<std::optional<Scope>> stored_scope(db::Connection& conn, std::string_view key) {
    auto text = setting_value(conn, key);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<Scope>{};
    return parse_scope(**text);
}

}  // namespace velmora::library::journal
