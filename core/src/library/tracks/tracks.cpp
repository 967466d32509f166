/*
 * Keeps the cached tracks table: turns the cloud's footprint and alias data into checked facts,
 * stores them, and picks the tracks that an import position may belong to. Footprint text goes
 * first through a one-pass scanner; what that declines is parsed into a JSON value and judged by
 * from_info, which records the issues. For an import, the listing setting gives the current pass,
 * the pass filters the rows, and track_identity selects among those within reach. Rows are read by
 * column position, so the SELECT lists and the read calls must change together.
 */
#include "library/tracks/tracks.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_set>

#include <nlohmann/json.hpp>
#include <nlohmann/detail/conversions/to_chars.hpp>
#include <spdlog/spdlog.h>

#include "base/json_text.hpp"
#include "library/sessions/read.hpp"
#include "library/store/settings.hpp"
#include "library/store/value_readers.hpp"
#include "base/logging.hpp"
#include "base/record_codec.hpp"
#include "base/text.hpp"

namespace velmora::library::tracks {

namespace {

// ---- the stored listing record

struct ScopeRecord {
    std::string base_url;
    std::string account_user_id;
};
constexpr auto describe_record(record_codec::Tag<ScopeRecord>) {
    using namespace record_codec;
    return record("Scope", required<&ScopeRecord::base_url>("base_url"),
                  required<&ScopeRecord::account_user_id>("account_user_id"));
}

struct ListingRecord {
    std::string pass_id;
    std::optional<ScopeRecord> scope;
};
// The scope may be absent from a valid setting; current_listing_pass then takes the pass without
// comparing accounts.
constexpr auto describe_record(record_codec::Tag<ListingRecord>) {
    using namespace record_codec;
    return record("ListingSetting", required<&ListingRecord::pass_id>("pass_id"),
                  optional<&ListingRecord::scope>("scope"));
}

// ---- rows

constexpr std::string_view kLocalTrackSql =
    "SELECT id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg, start_finish_width_m, "
    "start_finish_source, gps_shift_lat, gps_shift_lon, country, country_code, city, track_length_m "
    "FROM tracks WHERE id = ?1";

// The first fifteen columns repeat kLocalTrackSql in the same order, because read_track serves
// both queries; columns 15 to 20 hold the footprint for import_candidates. A NULL ?1 switches the
// pass filter off, and then every row that is not an alias comes back.
constexpr std::string_view kCandidatesSql =
    "SELECT id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg, start_finish_width_m, "
    "start_finish_source, gps_shift_lat, gps_shift_lon, country, country_code, city, track_length_m, "
    "footprint_state, footprint_points, footprint_lap_m, footprint_radius_m, footprint_sessions, "
    "footprint_single_device FROM tracks WHERE alias_of IS NULL AND (?1 IS NULL OR listed_pass = ?1)";

// A cached footprint's points are written as compact JSON by from_info, at most about 50
// bytes a point; a longer text is not parsed at all.
constexpr std::size_t kMaxPointsTextBytes = track_identity::kMaxFootprintPoints * 64;

std::shared_ptr<spdlog::logger> logger() { return logging::get("velmora::library"); }

// Hands back the error rather than the value, so that a caller can chain many reads and keep the
// first failure. On failure out keeps what it held before.
template <class T>
std::optional<LibraryError> read_into(const db::Statement& st, int column, T& out) {
    auto v = st.get<T>(column);
    if (!v) return v.error();
    out = std::move(*v);
    return std::nullopt;
}

// The track of the current row; none when its id is a text that is not a UUID.
db::Result<std::optional<LocalTrack>> read_track(const db::Statement& st) {
    auto id_text = st.get<std::string>(0);
    if (!id_text) return std::unexpected(id_text.error());
    const auto id = uuid::parse(*id_text);
    // This empty answer is no error in itself: import_candidates skips such a row, while
    // local_track turns it into a failure.
    if (!id) return std::optional<LocalTrack>{};

    LocalTrack t;
    t.id = *id;
    std::optional<double> sf_lat, sf_lon, sf_heading, sf_width, shift_lat, shift_lon;
    std::optional<LibraryError> failed;
    // After the first failure the remaining calls do nothing, so the error returned belongs to the
    // first column that did not read.
    auto read = [&](int column, auto& out) {
        if (!failed) failed = read_into(st, column, out);
    };
    read(1, t.name);
    read(2, t.lat);
    read(3, t.lon);
    read(4, sf_lat);
    read(5, sf_lon);
    read(6, sf_heading);
    read(7, sf_width);
    read(8, t.start_finish_source);
    read(9, shift_lat);
    read(10, shift_lon);
    read(11, t.country);
    read(12, t.country_code);
    read(13, t.city);
    read(14, t.track_length_m);
    if (failed) return std::unexpected(*failed);
    // A line needs all four parts and a shift both of its own; with one column NULL the whole
    // group counts as absent, not as partly zero.
    if (sf_lat && sf_lon && sf_heading && sf_width) t.start_finish = models::StartFinishLine{*sf_lat, *sf_lon, *sf_heading, *sf_width};
    if (shift_lat && shift_lon) t.gps_shift = gps_shift::GpsShift{*shift_lat, *shift_lon};
    return std::optional<LocalTrack>(std::move(t));
}

// The footprint of a seeded row, or why it does not read.
struct CachedFootprint {
    std::optional<track_identity::Footprint> footprint;
    std::string problem;
};

// The tests run from cheap to costly: presence, length, JSON, then the full footprint check. The
// problem text is filled only when the footprint is empty, and import_candidates logs it.
CachedFootprint cached_footprint(const std::optional<std::string>& points_text, std::optional<double> lap_m,
                                 std::optional<double> radius_m, std::optional<std::int64_t> sessions,
                                 std::optional<bool> single_device) {
    if (!points_text) return {std::nullopt, "the points are missing"};
    if (points_text->size() > kMaxPointsTextBytes) {
        return {std::nullopt, std::string(track_identity::footprint_error_text(
                                  track_identity::FootprintError::TooManyPoints))};
    }
    const auto points = read_json(*points_text);
    if (!points) return {std::nullopt, "the points are not JSON"};
    auto footprint = track_identity::footprint_from_parts(*points, lap_m, radius_m, sessions, single_device);
    if (!footprint) return {std::nullopt, std::string(track_identity::footprint_error_text(footprint.error()))};
    return {std::move(*footprint), {}};
}

// Blank text and absent text become the same thing, so two spaces are stored as NULL and " ab " as
// "ab". The result is a view, so the caller's text must live until the statement has run.
std::optional<std::string_view> trimmed_or_null(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto t = text::trim(*value);
    if (t.empty()) return std::nullopt;
    return t;
}

// Drops the row count, so a setter that touches no row succeeds, whether the track is missing or
// already holds the values.
db::Result<void> done(const db::Result<std::int64_t>& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

// ---- the footprint facts from the cloud

void read_seeded(const nlohmann::json& footprint, TrackIdentityFacts& facts) {
    static const nlohmann::json kNull;
    // A missing member looks like an explicit null to the code below. The lambda returns a
    // reference, which is why the null is static and not a temporary.
    auto field = [&](const char* key) -> const nlohmann::json& {
        const auto it = footprint.find(key);
        return it == footprint.end() ? kNull : *it;
    };
    const nlohmann::json& points = field("points");
    // A value of another type becomes an empty optional for footprint_from_parts to judge; calling
    // get<double> on it directly would throw.
    auto number = [](const nlohmann::json& v) -> std::optional<double> {
        if (!v.is_number()) return std::nullopt;
        return v.get<double>();
    };
    const auto lap_m = number(field("lap_m"));
    const auto radius_m = number(field("radius_m"));
    std::optional<std::int64_t> sessions;
    const auto& s = field("sessions");
    if (s.is_number_unsigned()) {
        const auto u = s.get<std::uint64_t>();
        // A count above the signed 64-bit maximum stays empty, because the cast would turn it into
        // a negative number.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            sessions = static_cast<std::int64_t>(u);
    } else if (s.is_number_integer()) {
        sessions = s.get<std::int64_t>();
    }
    std::optional<bool> single_device;
    const auto& sd = field("single_device");
    if (sd.is_boolean()) {
        single_device = sd.get<bool>();
    } else if (!sd.is_null()) {
        // A wrong type is reported at once: left empty, it would pass for an absent flag and be
        // stored as false.
        facts.issues.emplace_back("single_device is not a boolean");
        return;
    }
    auto checked = track_identity::footprint_from_parts(points, lap_m, radius_m, sessions, single_device);
    if (!checked) {
        facts.issues.emplace_back(track_identity::footprint_error_text(checked.error()));
        return;
    }
    // The facts are filled only after the check has passed, so a refused footprint adds an issue
    // and no state, points or numbers.
    facts.state = "seeded";
    // What is stored is the given list written out again, not the checked footprint. FootprintScan
    // must produce these same bytes, or an unchanged footprint would look changed to
    // set_track_identity.
    facts.points = json_text::dump(points);
    facts.lap_m = lap_m;
    facts.radius_m = radius_m;
    facts.sessions = sessions;
    facts.single_device = single_device.value_or(false);
}

// ---- the direct read of a plain seeded footprint's text
//
// A seeded footprint from the cloud is thousands of [lat, lon] pairs. Parsing it into a
// value, checking that value and writing it out again as the stored points text costs
// several allocations per point; this reader walks the text once and writes the stored text
// as it goes. It takes only the plain, valid form (an object of known members with a points
// list of number pairs, every key given once and without escapes); for anything else it
// gives up and the parsed-value reader decides, so every fact, issue and byte stored stays
// what that reader gives.

class FootprintScan {
public:
    // Both texts are borrowed and must outlive the scanner. The stored points may be null, and
    // then the list is read pair by pair.
    FootprintScan(std::string_view text, const std::string* stored_points) : s_(text), stored_(stored_points) {}

    // Takes the members in whatever order they come and gives up with an empty answer at the first
    // thing outside the plain form. The state and the limits are judged after the closing brace,
    // because the state may follow the points. The built text is moved into the result, so one
    // scanner gives its facts once.
    std::optional<TrackIdentityFacts> facts() {
        if (!take('{')) return std::nullopt;
        std::optional<std::string_view> state;
        std::optional<double> lap_m, radius_m;
        std::optional<std::int64_t> sessions;
        std::optional<bool> single_device;
        bool have_points = false, have_lap = false, have_radius = false, have_sessions = false, have_single = false;
        std::size_t count = 0;
        // Reserving the length of the whole text spares repeated growth while thousands of points
        // are appended.
        points_.reserve(s_.size());
        ws();
        if (peek() == '}') return std::nullopt;  // no state: the other reader names the issue
        for (;;) {
            std::string_view key;
            if (!plain_string(key) || !take(':')) return std::nullopt;
            ws();
            if (key == "state") {
                std::string_view v;
                if (state || !plain_string(v)) return std::nullopt;
                state = v;
            } else if (key == "points") {
                if (have_points || !points(count)) return std::nullopt;
                have_points = true;
            } else if (key == "lap_m" || key == "radius_m") {
                bool& have = key == "lap_m" ? have_lap : have_radius;
                Token n;
                // A null or a quoted number also fails here, which leaves it to the parsed-value
                // reader to name the issue.
                if (have || !number(n)) return std::nullopt;
                have = true;
                (key == "lap_m" ? lap_m : radius_m) = n.as_double();
            } else if (key == "sessions") {
                Token n;
                // A count written as 5.0 is a Float and is declined though its value is whole;
                // read_seeded takes no sessions from it either.
                if (have_sessions || !number(n) || n.kind == Token::Kind::Float) return std::nullopt;
                if (n.kind == Token::Kind::Unsigned) {
                    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
                    sessions = static_cast<std::int64_t>(n.u);
                } else {
                    sessions = n.i;
                }
                have_sessions = true;
            } else if (key == "single_device") {
                if (have_single) return std::nullopt;
                have_single = true;
                // literal compares only a prefix: for "trueish" it matches the first four letters,
                // and the scan then fails because neither a comma nor a brace follows.
                if (literal("true")) {
                    single_device = true;
                } else if (literal("false")) {
                    single_device = false;
                } else if (!literal("null")) {
                    return std::nullopt;
                }
            } else if (!scalar()) {
                return std::nullopt;
            }
            ws();
            if (take_now(',')) {
                ws();
                // The next round demands a quoted key, so a comma right before the closing brace
                // declines the text.
                continue;
            }
            if (!take_now('}')) return std::nullopt;
            break;
        }
        ws();
        // Only white space may follow the closing brace; other trailing bytes make the text
        // something the JSON parser has to judge.
        if (i_ != s_.size()) return std::nullopt;
        // This route does not go through footprint_from_parts, so the limits are tested here. Were
        // they looser than that check, a footprint it refuses would be stored without an issue.
        if (state != "seeded" || !have_points || count < 3 || count > track_identity::kMaxFootprintPoints)
            return std::nullopt;
        auto positive = [](const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0.0; };
        // An absent number fails like a zero, negative or infinite one, so a footprint without
        // lap_m goes to the other reader.
        if (!positive(lap_m) || !positive(radius_m) || !sessions || *sessions <= 0) return std::nullopt;

        TrackIdentityFacts facts;
        facts.state = "seeded";
        facts.points = std::move(points_);
        facts.lap_m = lap_m;
        facts.radius_m = radius_m;
        facts.sessions = sessions;
        facts.single_device = single_device.value_or(false);
        return facts;
    }

private:
    // A number as the record reader reads it: an integer without fraction or exponent that
    // fits 64 bits (non-negative ones unsigned, "-0" excepted), else a double.
    struct Token {
        // The kind says which member holds the value: u, i or f. The others stay zero.
        enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0.0;
        // A lap of 4000 arrives as Unsigned and leaves as 4000.0. Integers beyond 2^53 may be
        // rounded, as in any conversion to double.
        double as_double() const {
            switch (kind) {
                case Kind::Unsigned: return static_cast<double>(u);
                case Kind::Signed: return static_cast<double>(i);
                case Kind::Float: break;
            }
            return f;
        }
    };

    // Gives -1 at the end of the text, a value no byte can have, so callers need no bounds test of
    // their own. The cast to unsigned char keeps bytes from 0x80 up from coming out negative.
    int peek() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : -1; }
    static bool digit(int c) { return c >= '0' && c <= '9'; }
    void ws() {
        while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r')) ++i_;
    }
    // Looks at the current byte only and moves on a match; take skips white space first. A number
    // needs this strict form, since "- 5" is not JSON.
    bool take_now(char c) {
        if (peek() != static_cast<unsigned char>(c)) return false;
        ++i_;
        return true;
    }
    bool take(char c) {
        ws();
        return take_now(c);
    }
    bool literal(std::string_view word) {
        // Near the end substr returns a shorter piece, so a cut-off "tru" compares unequal without
        // reading past the text.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    // A string of printable ASCII without escapes.
    bool plain_string(std::string_view& out) {
        ws();
        if (!take_now('"')) return false;
        const std::size_t start = i_;
        for (; i_ < s_.size(); ++i_) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') {
                // The view points into the scanned text and leaves out both quotes; nothing is
                // copied.
                out = s_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            // With escapes declined, a key can be compared byte for byte with the known names.
            // Bytes from 0x80 up are left to the parser, which checks the UTF-8.
            if (c == '\\' || c < 0x20 || c >= 0x80) return false;
        }
        return false;
    }
    // The value of a member this reader does not use: a number, a literal or a plain string.
    bool scalar() {
        std::string_view ignored;
        Token n;
        switch (peek()) {
            case '"': return plain_string(ignored);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            // Objects and lists land here too and fail at the first digit test, so an unused
            // member with a nested value declines the whole text.
            default: return number(n);
        }
    }

    // Checks the JSON grammar by hand and then converts the same span, because from_chars alone
    // would also accept forms such as "1." or "inf" that JSON forbids. After a failure the
    // position stays where it stopped; that does no harm, as the callers then give up the whole
    // scan.
    bool number(Token& out) {
        const std::size_t start = i_;
        const bool negative = take_now('-');
        const int first = peek();
        if (!digit(first)) return false;
        ++i_;
        if (first == '0') {
            // A leading zero stands alone before a fraction or exponent: 0 and 0.5 pass, 012 does
            // not.
            if (digit(peek())) return false;
        } else {
            while (digit(peek())) ++i_;
        }
        bool integral = true;
        if (peek() == '.') {
            ++i_;
            if (!digit(peek())) return false;
            while (digit(peek())) ++i_;
            integral = false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digit(peek())) return false;
            while (digit(peek())) ++i_;
            integral = false;
        }
        const char* begin = s_.data() + start;
        const char* end = s_.data() + i_;
        if (integral) {
            std::uint64_t v = 0;
            // The magnitude is read without its sign, since from_chars takes no minus for an
            // unsigned type. One too large for 64 bits fails here and goes on to the double
            // conversion below.
            const auto r = std::from_chars(begin + (negative ? 1 : 0), end, v);
            if (r.ec == std::errc{} && r.ptr == end) {
                constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
                if (!negative) {
                    out = Token{Token::Kind::Unsigned, v, 0, 0.0};
                    return true;
                }
                // "-0" goes on to become the double -0.0, because an integer would lose its sign.
                // A magnitude above 2^63 fits no signed 64-bit value and becomes a double as well.
                if (v != 0 && v <= kMinMagnitude) {
                    // For -5 the magnitude 5 is negated. For -9223372036854775808 the magnitude
                    // 2^63 does not fit the signed type, so the minimum is named directly.
                    const std::int64_t i =
                        v == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
                    out = Token{Token::Kind::Signed, 0, i, 0.0};
                    return true;
                }
            }
        }
        double d = 0.0;
        const auto r = std::from_chars(begin, end, d);
        // Out of range (an underflow to zero included): the other reader decides.
        if (r.ec != std::errc{} || r.ptr != end || !std::isfinite(d)) return false;
        out = Token{Token::Kind::Float, 0, 0, d};
        return true;
    }

    // Appends the number as nlohmann writes the parsed value, so that the stored points text
    // is byte for byte the one the parsed-value reader stores.
    void write(const Token& n) {
        // A 64-bit integer takes at most 20 characters with its sign, so the integer conversions
        // cannot run out of room.
        char buf[64];
        char* end = buf;
        switch (n.kind) {
            case Token::Kind::Unsigned: end = std::to_chars(buf, buf + sizeof buf, n.u).ptr; break;
            case Token::Kind::Signed: end = std::to_chars(buf, buf + sizeof buf, n.i).ptr; break;
            // nlohmann writes the double 5.0 as "5.0", where std::to_chars would write "5". That
            // would differ from the other reader's bytes and read back as an integer.
            case Token::Kind::Float: end = nlohmann::detail::to_chars(buf, buf + sizeof buf, n.f); break;
        }
        points_.append(buf, end);
    }

    // The stored points text, when the list here is that very text. The stored text is what
    // this reader (or the parsed-value reader, byte for byte the same) wrote from a checked
    // list of number pairs, and reading a written text again gives it back unchanged: every
    // number is written in its shortest form that reads back to the same value. So an equal
    // list is taken as it stands, and its pairs are counted by their brackets.
    bool stored_points(std::size_t& count) {
        // Compares just as many bytes as the stored text has, from the current position on; a rest
        // that is too short is unequal. On a mismatch nothing has moved or been written, so points
        // can read the list pair by pair from the same place.
        if (!stored_ || stored_->size() < 2 || s_.compare(i_, stored_->size(), *stored_) != 0) return false;
        // memchr runs over the long stretches of digits between brackets far faster than a
        // loop over every byte.
        std::size_t brackets = 0;
        const char* p = stored_->data();
        const char* const end = p + stored_->size();
        // Each hit moves p one past the bracket. At the end memchr gets a length of zero and
        // returns null, which stops the loop.
        while ((p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(end - p))))) {
            ++brackets;
            ++p;
        }
        // The outer list's own bracket is taken off: [[1,2],[3,4]] has three, which gives 2
        // points, and [] gives 0. With no bracket at all the subtraction wraps to a huge number,
        // which the next test refuses.
        count = brackets - 1;
        if (count > track_identity::kMaxFootprintPoints) return false;
        i_ += stored_->size();
        points_ = *stored_;
        return true;
    }

    // A list of [number, number] pairs, written compact into points_ while it is read.
    bool points(std::size_t& count) {
        // The quick comparison must come first, while points_ is empty and the position is still
        // at the opening bracket.
        if (stored_points(count)) return true;
        if (!take_now('[')) return false;
        points_ += '[';
        ws();
        if (take_now(']')) {
            points_ += ']';
            // An empty list is well formed at this stage; facts turns it down later for having
            // fewer than 3 points.
            return true;
        }
        for (;;) {
            Token a, b;
            if (!take_now('[')) return false;
            // number does not skip white space, so ws runs before it, while take does its own
            // skipping before the comma and the bracket.
            ws();
            if (!number(a) || !take(',')) return false;
            ws();
            if (!number(b) || !take(']')) return false;
            // Counting pair by pair stops an oversized list at the first pair too many, before the
            // rest is read and written.
            if (++count > track_identity::kMaxFootprintPoints) return false;
            if (count > 1) points_ += ',';
            // The pair is written anew instead of copied, which drops spaces and brings numbers to
            // one form: [ 1.50 , 2 ] becomes [1.5,2].
            points_ += '[';
            write(a);
            points_ += ',';
            write(b);
            points_ += ']';
            ws();
            if (take_now(']')) break;
            if (!take_now(',')) return false;
            ws();
        }
        points_ += ']';
        return true;
    }

    std::string_view s_;
    // Points text already stored for the track, or null; used only for the comparison in
    // stored_points.
    const std::string* stored_ = nullptr;
    // Index of the next unread byte. It never passes s_.size(), which substr and compare need, as
    // they throw beyond it.
    std::size_t i_ = 0;
    // The compact points text, built pair by pair or copied from the stored text.
    std::string points_;
};

}  // namespace

// Tries the scanner first and falls back to parsing, so the route taken affects the cost and not
// the facts. The footprint text, the alias and the stored points may each be null; the stored
// points serve only to recognise an unchanged list quickly.
TrackIdentityFacts TrackIdentityFacts::from_info_text(const std::string* footprint_text,
                                                      const nlohmann::json* alias_of,
                                                      const std::string* stored_points) {
    if (!footprint_text) return from_info(nullptr, alias_of);
    if (auto facts = FootprintScan(*footprint_text, stored_points).facts()) {
        // The alias is read as from_info reads it, with no footprint.
        auto alias = from_info(nullptr, alias_of);
        facts->alias_of = alias.alias_of;
        // Replacing the whole list loses nothing, because a scan that succeeds records no issues
        // of its own.
        facts->issues = std::move(alias.issues);
        return std::move(*facts);
    }
    const auto value = record_codec::from_text<nlohmann::json>(*footprint_text);
    if (!value) {
        TrackIdentityFacts facts = from_info(nullptr, alias_of);
        // Put in front because from_info reports footprint issues before alias issues, and this
        // keeps that order.
        facts.issues.insert(facts.issues.begin(), "the footprint is not JSON");
        return facts;
    }
    return from_info(&*value, alias_of);
}

// A null pointer and a JSON null both mean that nothing was given, which is no issue. Footprint
// and alias are judged apart, so a bad footprint does not cost the track a valid alias, and both
// can leave an issue.
TrackIdentityFacts TrackIdentityFacts::from_info(const nlohmann::json* footprint, const nlohmann::json* alias_of) {
    TrackIdentityFacts facts;
    if (footprint && !footprint->is_null()) {
        if (!footprint->is_object()) {
            facts.issues.emplace_back("the footprint is not an object");
        } else {
            const auto state = footprint->find("state");
            // get_ptr returns null for a value that is not a string, so a state of 5 ends as an
            // unknown state and not as an exception.
            const std::string* name = state != footprint->end() ? state->get_ptr<const std::string*>() : nullptr;
            if (name && *name == "seeded") {
                read_seeded(*footprint, facts);
            } else if (name && (*name == "not_enough" || *name == "several_layouts")) {
                // Only the name of these two states is kept; points or numbers sent along with
                // them are not read.
                facts.state = *name;
            } else {
                facts.issues.emplace_back("the footprint state is not known");
            }
        }
    }
    if (alias_of && !alias_of->is_null()) {
        const std::string* text = alias_of->get_ptr<const std::string*>();
        const auto id = text ? uuid::parse(*text) : std::nullopt;
        if (id) {
            facts.alias_of = *id;
        } else {
            facts.issues.emplace_back("alias_of is not a track id");
        }
    }
    return facts;
}

// Text that does not fit the record gives an empty answer and no error, which current_listing_pass
// treats like a missing setting.
std::optional<ListingSetting> read_listing_setting(std::string_view json) {
    auto record = record_codec::from_text<ListingRecord>(json);
    if (!record) return std::nullopt;
    ListingSetting setting{std::move(record->pass_id), std::nullopt};
    if (record->scope) setting.scope = journal::Scope{std::move(record->scope->base_url), std::move(record->scope->account_user_id)};
    return setting;
}

db::Result<std::optional<LocalTrack>> local_track(db::Connection& conn, std::string_view track_id) {
    auto st = conn.prepare(kLocalTrackSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(track_id); !b) return std::unexpected(b.error());
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<LocalTrack>{};
    auto track = read_track(*st);
    if (!track) return std::unexpected(track.error());
    // The row exists but its id does not parse. Returning the empty track would make it look as if
    // there were no such row.
    if (!*track) return std::unexpected(read::conversion_failure(*st, 0, "not a UUID"));
    return track;
}

// Inserts the track or overwrites the listed columns, where an empty field of t clears the stored
// value. Footprint, alias, short name and name state are not named in the statement, so an
// existing row keeps them.
db::Result<void> upsert_track(db::Connection& conn, const LocalTrack& t) {
    static constexpr std::string_view kSql =
        "INSERT INTO tracks (id, name, lat, lon, country, city, country_code, track_length_m, start_finish_lat, "
        "start_finish_lon, start_finish_heading_deg, start_finish_width_m, start_finish_source, gps_shift_lat, "
        "gps_shift_lon, fetched_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, "
        "strftime('%Y-%m-%dT%H:%M:%fZ','now')) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, lat = excluded.lat, lon = excluded.lon, "
        "country = excluded.country, city = excluded.city, country_code = excluded.country_code, "
        "track_length_m = excluded.track_length_m, start_finish_lat = excluded.start_finish_lat, "
        "start_finish_lon = excluded.start_finish_lon, start_finish_heading_deg = excluded.start_finish_heading_deg, "
        "start_finish_width_m = excluded.start_finish_width_m, start_finish_source = excluded.start_finish_source, "
        "gps_shift_lat = excluded.gps_shift_lat, gps_shift_lon = excluded.gps_shift_lon, "
        "fetched_at = excluded.fetched_at";
    // The parameters below follow this statement's column list, where city comes before
    // country_code, the reverse of the two SELECTs. Swapped values would be stored without an
    // error.
    const auto& line = t.start_finish;
    const auto& shift = t.gps_shift;
    // Spreads an optional group over its columns: a present group gives each member, an absent one
    // gives NULL throughout, which read_track reads back as no group.
    auto part = [](const auto& whole, auto member) {
        return whole ? std::optional<double>((*whole).*member) : std::nullopt;
    };
    using models::StartFinishLine;
    using gps_shift::GpsShift;
    return done(conn.execute(kSql, t.id.to_string(), t.name, t.lat, t.lon, t.country, t.city, t.country_code,
                             t.track_length_m, part(line, &StartFinishLine::lat), part(line, &StartFinishLine::lon),
                             part(line, &StartFinishLine::heading_deg), part(line, &StartFinishLine::width_m),
                             t.start_finish_source, part(shift, &GpsShift::lat), part(shift, &GpsShift::lon)));
}

// The setters of the facts below rewrite the row only where a value differs: every write of
// a tracks row copies its whole footprint (thousands of points), and these facts carry no
// time of writing, so leaving equal values unwritten leaves nothing different to see.
db::Result<void> set_track_identity(db::Connection& conn, const Uuid& track_id, const TrackIdentityFacts& f) {
    // IS treats two NULLs as equal and a NULL against a value as different. With = a first
    // footprint would be compared with NULL columns, the condition would become NULL, and the row
    // would never be updated. An empty field in the facts clears its column.
    static constexpr std::string_view kSql =
        "UPDATE tracks SET footprint_state = ?2, footprint_points = ?3, footprint_lap_m = ?4, footprint_radius_m = ?5, "
        "footprint_sessions = ?6, footprint_single_device = ?7, alias_of = ?8 WHERE id = ?1 AND NOT ("
        "footprint_state IS ?2 AND footprint_points IS ?3 AND footprint_lap_m IS ?4 AND footprint_radius_m IS ?5 AND "
        "footprint_sessions IS ?6 AND footprint_single_device IS ?7 AND alias_of IS ?8)";
    const std::optional<std::string> alias = f.alias_of ? std::optional(f.alias_of->to_string()) : std::nullopt;
    return done(conn.execute(kSql, track_id.to_string(), f.state, f.points, f.lap_m, f.radius_m, f.sessions,
                             f.single_device, alias));
}

// Follows alias_of from row to row and returns the id of the first row without an alias. A missing
// target, a cycle or too long a chain logs a warning and falls back to the given id, so only a
// database failure is an error.
db::Result<std::string> resolve_track_alias(db::Connection& conn, std::string_view track_id) {
    static constexpr std::string_view kSql = "SELECT alias_of FROM tracks WHERE id = ?1";
    const std::string given(track_id);
    std::unordered_set<std::string> seen{given};
    std::string current = given;
    // A chain of the full permitted length needs one lookup more, to see that its last row has no
    // alias. With a limit of 2, A to B to C resolves on the third lookup, while a further step to
    // D gives up there.
    for (int lookup = 1; lookup <= kMaxAliasSteps + 1; ++lookup) {
        auto row = conn.query_row<std::optional<std::string>>(kSql, current);
        if (!row) return std::unexpected(row.error());
        if (!*row) {
            // A given id without a row is simply returned; the warning is for an alias that leads
            // to a row not held here.
            if (current != given) {
                logger()->warn("the target of a track alias is not on this computer; the track keeps its own id "
                               "track_id={} alias_target={}",
                               given, current);
            }
            return given;
        }
        const auto& alias = std::get<0>(**row);
        if (!alias) return current;
        // The set starts with the given id, so a track that names itself is caught on the first
        // lookup, and A to B to A on the second.
        if (seen.contains(*alias)) {
            logger()->warn("the aliases of a track form a cycle; the track keeps its own id track_id={} alias_of={}",
                           given, *alias);
            return given;
        }
        seen.insert(*alias);
        current = *alias;
        // Tested after the cycle check, so a loop that closes on the last lookup is logged as a
        // cycle and not as a long chain.
        if (lookup == kMaxAliasSteps + 1) {
            logger()->warn("the chain of track aliases is too long; the track keeps its own id track_id={} steps={}",
                           given, lookup);
            return given;
        }
    }
    return given;
}

// An empty answer covers a missing setting, an unreadable one and one that belongs to another
// account. import_candidates passes it on as NULL, which lifts the pass filter instead of matching
// no track.
db::Result<std::optional<std::string>> current_listing_pass(db::Connection& conn) {
    auto text = setting_value(conn, kListingKey);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::optional<std::string>{};
    auto setting = read_listing_setting(**text);
    if (!setting) return std::optional<std::string>{};
    if (!setting->scope) return std::optional<std::string>(setting->pass_id);
    auto stored = journal::current_scope(conn);
    if (!stored) return std::unexpected(stored.error());
    // With no current scope there is nothing to compare the setting with, so its pass stands.
    if (!*stored) return std::optional<std::string>(setting->pass_id);
    const auto& scope = **stored;
    // Both parts must match: the same account id under another base_url is a different scope.
    if (scope.base_url == setting->scope->base_url && scope.account_user_id == setting->scope->account_user_id) {
        return std::optional<std::string>(setting->pass_id);
    }
    return std::optional<std::string>{};
}

// Returns the possible tracks in the order select_candidates gives them. A row with a bad id is
// logged and left out, one with an unreadable footprint stays in without it, and a database
// failure ends the whole call.
db::Result<std::vector<ImportCandidate>> import_candidates(db::Connection& conn, double lat, double lon) {
    auto pass = current_listing_pass(conn);
    if (!pass) return std::unexpected(pass.error());

    auto st = conn.prepare(kCandidatesSql);
    if (!st) return std::unexpected(st.error());
    if (auto b = st->bind(*pass); !b) return std::unexpected(b.error());

    const models::LatLon fix{lat, lon};
    // The two vectors grow together, so an index names the same track in both. A row must be added
    // to both or to neither.
    std::vector<track_identity::Candidate> candidates;
    std::vector<LocalTrack> tracks;
    for (;;) {
        auto has_row = st->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) break;
        auto track = read_track(*st);
        if (!track) return std::unexpected(track.error());
        if (!*track) {
            auto id_text = st->get<std::string>(0);
            logger()->warn("a cached track id is not a track id; the track is no candidate track_id={}",
                           id_text ? *id_text : std::string());
            continue;
        }
        std::optional<std::string> state;
        if (auto e = read_into(*st, 15, state)) return std::unexpected(*e);

        // A track whose reference position is beyond reach is never a candidate, whatever
        // its footprint: its footprint is not even read.
        if (!(models::great_circle_m(lat, lon, (*track)->lat, (*track)->lon) <= track_identity::kReferenceReachM))
            continue;

        // Only rows within reach get this far; a NaN distance fails the comparison above and is
        // skipped too. The footprint starts out empty, and the last field tells a track with
        // several layouts from one that merely has no footprint.
        track_identity::Candidate candidate{(*track)->id, (*track)->lat, (*track)->lon, std::nullopt,
                                            state == "several_layouts"};
        if (state == "seeded") {
            std::optional<std::string> points;
            std::optional<double> lap_m, radius_m;
            std::optional<std::int64_t> sessions;
            std::optional<bool> single_device;
            std::optional<LibraryError> failed;
            auto read = [&](int column, auto& out) {
                if (!failed) failed = read_into(*st, column, out);
            };
            read(16, points);
            read(17, lap_m);
            read(18, radius_m);
            read(19, sessions);
            read(20, single_device);
            if (failed) return std::unexpected(*failed);
            auto cached = cached_footprint(points, lap_m, radius_m, sessions, single_device);
            // A cached footprint that does not read must not hide the track: it still takes part
            // by its reference position, like a track never seeded.
            if (cached.footprint) {
                candidate.footprint = std::move(cached.footprint);
            } else {
                logger()->warn("a cached track footprint does not read; the track counts as having no footprint "
                               "track_id={} reason={}",
                               (*track)->id.to_string(), cached.problem);
            }
        }
        candidates.push_back(std::move(candidate));
        tracks.push_back(std::move(**track));
    }

    const auto order = track_identity::select_candidates(fix, candidates);
    std::vector<ImportCandidate> out;
    out.reserve(order.size());
    // Moving empties the source entries, so this relies on the order holding each index at most
    // once.
    for (auto i : order) out.push_back({std::move(candidates[i]), std::move(tracks[i])});
    return out;
}

// Writes both columns together: giving a state without a next try time clears the stored time, and
// blank text counts as not given.
db::Result<void> set_track_name_state(db::Connection& conn, const Uuid& track_id,
                                      std::optional<std::string_view> name_state,
                                      std::optional<std::string_view> next_try_at) {
    static constexpr std::string_view kSql = "UPDATE tracks SET name_state = ?2, osm_next_try_at = ?3 WHERE id = ?1 AND NOT (name_state IS ?2 AND "
        "osm_next_try_at IS ?3)";
    return done(conn.execute(kSql, track_id.to_string(), trimmed_or_null(name_state), trimmed_or_null(next_try_at)));
}

db::Result<void> set_track_short_name(db::Connection& conn, const Uuid& track_id,
                                      std::optional<std::string_view> short_name) {
    // IS NOT sees a stored NULL and a new name as different. With <> that comparison would be
    // NULL, and a first short name would never be written.
    static constexpr std::string_view kSql = "UPDATE tracks SET short_name = ?2 WHERE id = ?1 AND short_name IS NOT ?2";
    return done(conn.execute(kSql, track_id.to_string(), trimmed_or_null(short_name)));
}

db::Result<void> set_track_name_admin_set(db::Connection& conn, const Uuid& track_id, bool admin_set) {
    // A column that is still NULL differs from false here, so a first false is written and not
    // taken as already set.
    static constexpr std::string_view kSql = "UPDATE tracks SET name_admin_set = ?2 WHERE id = ?1 AND name_admin_set IS NOT ?2";
    return done(conn.execute(kSql, track_id.to_string(), admin_set));
}

}  // namespace velmora::library::tracks
