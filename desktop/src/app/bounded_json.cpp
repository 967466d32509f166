#include "app/bounded_json.hpp"

#include <vector>

namespace velmora::app {

namespace {

// Builds the value up to the bound and only counts the levels of a container opened past it,
// so a body nested millions deep costs its text and a bit a level in the parser, never a tree.
// The parser itself reads without recursion; a repeated key keeps its last value, as
// nlohmann's own reader does.
class BoundedBuilder {
public:
    using json = nlohmann::json;
    explicit BoundedBuilder(int max_depth) : max_depth_(max_depth) {}

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(json::number_integer_t v) { return put(v); }
    bool number_unsigned(json::number_unsigned_t v) { return put(v); }
    bool number_float(json::number_float_t v, const json::string_t&) { return put(v); }
    bool string(json::string_t& v) { return put(std::move(v)); }
    bool binary(json::binary_t& v) { return put(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool key(json::string_t& k) {
        if (skipped_ == 0) member_ = &(*open_.back())[k];
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const json::exception&) { return false; }

    json take() { return std::move(root_); }
    bool too_deep() const { return too_deep_; }

private:
    // The depth of a container opened now is the number open around it, 0 for the outermost.
    bool open(json empty) {
        if (skipped_ > 0 || static_cast<long long>(open_.size()) >= max_depth_) {
            // Its place holds null; nothing inside it is kept.
            if (skipped_ == 0) place(nullptr);
            ++skipped_;
            too_deep_ = true;
            return true;
        }
        json* placed = place(std::move(empty));
        open_.push_back(placed);
        return true;
    }
    bool close() {
        if (skipped_ > 0) --skipped_;
        else open_.pop_back();
        return true;
    }
    bool put(json v) {
        if (skipped_ == 0) place(std::move(v));
        return true;
    }
    json* place(json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    int max_depth_;
    json root_;
    std::vector<json*> open_;  // never more than max_depth_ of them
    json* member_ = nullptr;   // the object member the next value fills
    std::size_t skipped_ = 0;  // containers open past the bound
    bool too_deep_ = false;
};

}  // namespace

std::optional<BoundedJson> read_bounded_json(std::string_view text, int max_depth) {
    BoundedBuilder builder(max_depth);
    bool read = false;
    try {
        read = nlohmann::json::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception&) {
        read = false;
    }
    if (!read) return std::nullopt;
    return BoundedJson{builder.take(), builder.too_deep()};
}

}  // namespace velmora::app
