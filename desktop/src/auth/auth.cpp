/*
 * Moves the cloud sign-in between memory, the settings rows and the token store, and reads two
 * claims out of the access token. persist writes the rows and the journal scope; restore goes the
 * other way at start-up, using the account row's e-mail to find the token and the token's own
 * claims to fill what the rows lack. The claim readers share one decoder that answers none for
 * malformed input instead of throwing. After a 401, mark_expired changes the state in memory and
 * its row together, with the library lock taken before the sign-in lock.
 */
#include "auth/auth.hpp"

#include <array>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/rfc3339.hpp"
#include "library/store/library.hpp"
#include "library/journal/scope.hpp"

namespace velmora::auth {
namespace {

namespace journal = ::velmora::library::journal;

// Strict base64url without padding: the URL-safe alphabet only, no "=", and the unused
// bits of the last character must be zero, so one payload has exactly one spelling.
std::optional<std::string> decode_base64url(std::string_view text) {
    // Gives the six-bit value of a character, 0 to 63, or -1 for one outside the alphabet, which
    // includes "=", "+" and "/".
    auto value_of = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '-') return 62;
        if (c == '_') return 63;
        return -1;
    };
    // Four characters carry three bytes. One left over would hold six bits, too few for a byte, so
    // no valid text has that length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = value_of(c);
        if (v < 0) return std::nullopt;
        // Old bits may fall off the top of `acc`; only the lowest `bits` of it still count, and
        // that is at most 12. For "TWE" the values are 19, 22 and 4: after W there are 12 bits,
        // "M" goes out and 4 remain; after E there are 10, "a" goes out and 2 remain.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // "TWE" leaves two zero bits and passes. "TWF" would give the same two bytes but leaves 01, so
    // it is refused.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// Takes the text between the first and second dot, or all that follows the first when there is no
// second. The result can be any JSON value, so callers test for an object before looking up a
// claim.
std::optional<nlohmann::json> jwt_payload(std::string_view token) {
    const auto first = token.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = token.substr(first + 1);
    const auto second = rest.find('.');
    if (second != std::string_view::npos) rest = rest.substr(0, second);
    const auto bytes = decode_base64url(rest);
    if (!bytes) return std::nullopt;
    auto value = nlohmann::json::parse(*bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

UtcTime system_now() {
    return UtcTime::from_unix_ns(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

}  // namespace

// One upsert statement, so the caller need not know whether the row exists.
std::expected<void, std::string> put_setting(db::Connection& conn, std::string_view key, std::string_view value) {
    auto done = conn.execute(
        "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", key,
        value);
    if (!done) return std::unexpected(done.error().text());
    return {};
}

// The outer error is a failed query; none inside a good result means there is no value for the
// key.
std::expected<std::optional<std::string>, std::string> get_setting(db::Connection& conn, std::string_view key) {
    auto value = conn.query_value<std::string>("SELECT value FROM settings WHERE key = ?1", key);
    if (!value) return std::unexpected(value.error().text());
    return *value;
}

std::string expiry_text(const std::optional<OffsetDateTime>& expires_at) {
    if (!expires_at) return {};
    return rfc3339::format(*expires_at, rfc3339::Fraction::Trimmed, rfc3339::Years::FourDigit).value_or("");
}

// Without a session the base URL row is left in place, and restore still hands it out as
// `base_url` with nobody signed in.
std::expected<void, std::string> persist(db::Connection& conn, AuthState state,
                                         const std::optional<CloudSession>& session) {
    if (auto r = put_setting(conn, kAuthStateKey, to_text(state)); !r) return r;
    if (session) {
        if (auto r = put_setting(conn, kBaseUrlKey, session->base_url); !r) return r;
        const CloudAccount account{session->email, session->name, session->user_id};
        if (auto r = put_setting(conn, kAccountKey, record_codec::to_text(account)); !r) return r;
        // Written even without an expiry, as empty text, so that the date of an earlier session
        // cannot stay behind.
        if (auto r = put_setting(conn, kExpiresAtKey, expiry_text(session->expires_at)); !r) return r;
        if (auto r = journal::set_scope(conn, journal::Scope::make(session->base_url, session->user_id)); !r)
            return std::unexpected(r.error().text());
        return {};
    }
    if (auto r = conn.execute("DELETE FROM settings WHERE key IN (?1, ?2)", kAccountKey, kExpiresAtKey); !r)
        return std::unexpected(r.error().text());
    if (auto r = journal::set_scope(conn, std::nullopt); !r) return std::unexpected(r.error().text());
    return {};
}

CloudStateInner restore(db::Connection& conn, TokenStore& store) { return restore(conn, store, system_now()); }

// Follows a chain: account row, its e-mail, then the token stored under that e-mail. If a link is
// missing or unreadable, the early return leaves the default signed_out state with at most the
// base URL filled in.
CloudStateInner restore(db::Connection& conn, TokenStore& store, UtcTime now) {
    (void)conn.execute("DELETE FROM settings WHERE key = ?1", kLegacyTokenKey);
    CloudStateInner inner;
    auto stored_base = get_setting(conn, kBaseUrlKey);
    inner.base_url = stored_base ? *stored_base : std::nullopt;

    auto account_text = get_setting(conn, kAccountKey);
    if (!account_text || !*account_text) return inner;
    auto account = record_codec::from_text<CloudAccount>(**account_text);
    if (!account) return inner;
    auto token = store.load(account->email);
    if (!token || !*token) return inner;

    CloudSession session;
    // The default address goes into the session only; `inner.base_url` stays none when no row was
    // read.
    session.base_url = inner.base_url.value_or(std::string(kDefaultBaseUrl));
    session.email = account->email;
    session.name = account->name;
    session.user_id = account->user_id;
    session.token = **token;
    auto expiry_row = get_setting(conn, kExpiresAtKey);
    if (expiry_row && *expiry_row) session.expires_at = rfc3339::parse(**expiry_row);
    // The stored expiry wins; the token's own claim is used only when the row gave no date.
    if (!session.expires_at) session.expires_at = jwt_expiry(session.token);

    // Account and token were both found, so a missing state row counts as signed in. A row with
    // unknown text counts as signed out.
    AuthState state = AuthState::signed_in;
    if (auto row = get_setting(conn, kAuthStateKey); row && *row) {
        if (**row == "expired") state = AuthState::expired;
        else if (**row == "signed_in") state = AuthState::signed_in;
        else state = AuthState::signed_out;
    }
    // Comes after the row has been read, so a stored "signed_in" does not outlast the expiry. The
    // exact moment of expiry already counts as passed.
    if (session.expires_at && now >= session.expires_at->utc) state = AuthState::expired;
    inner.password_change_required = jwt_password_change_required(session.token);
    inner.session = std::move(session);
    inner.auth = state;
    return inner;
}

std::optional<OffsetDateTime> jwt_expiry(std::string_view token) {
    const auto payload = jwt_payload(token);
    if (!payload || !payload->is_object()) return std::nullopt;
    const auto exp = payload->find("exp");
    if (exp == payload->end()) return std::nullopt;
    std::int64_t seconds = 0;
    // The library counts unsigned numbers as integers too, hence the second test. Its parser
    // stores 1700000000 as unsigned and -5 as signed; 1.7e9 is a float and is refused.
    if (exp->is_number_integer() && !exp->is_number_unsigned()) {
        seconds = exp->get<std::int64_t>();
    } else if (exp->is_number_unsigned()) {
        const auto u = exp->get<std::uint64_t>();
        // A larger value would turn negative in the cast below and could pass for a date long ago.
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        seconds = static_cast<std::int64_t>(u);
    } else {
        return std::nullopt;
    }
    if (seconds < UtcTime::min().seconds || seconds > UtcTime::max().seconds) return std::nullopt;
    return OffsetDateTime{UtcTime{seconds, 0}, 0};
}

bool jwt_password_change_required(std::string_view token) {
    const auto payload = jwt_payload(token);
    if (!payload || !payload->is_object()) return false;
    const auto pcr = payload->find("pcr");
    return pcr != payload->end() && pcr->is_boolean() && pcr->get<bool>();
}

// The outer none means nothing was changed; otherwise the inner result tells whether the state row
// was written.
std::optional<std::expected<void, std::string>> mark_expired(CloudState& cloud, const CloudSession& captured,
                                                             db::Connection& conn) {
    auto guard = cloud.lock();
    if (!guard) return std::nullopt;
    CloudStateInner& in = **guard;
    // Compared under the lock: a late 401 for an old token must not expire a sign-in made in the
    // meantime.
    if (in.auth != AuthState::signed_in || !in.session || !same_identity(*in.session, captured)) return std::nullopt;
    // Memory changes first, so the session is expired for this run even when the row cannot be
    // written.
    in.auth = AuthState::expired;
    return put_setting(conn, kAuthStateKey, "expired");
}

void mark_expired_locked(app::AppLibrary& library, CloudState& cloud, const CloudSession& captured) {
    auto lib = library.lock();
    if (!lib || !**lib) return;
    (void)mark_expired(cloud, captured, (**lib)->connection());
}

}  // namespace velmora::auth
