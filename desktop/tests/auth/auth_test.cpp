/*
 * Checks how a cloud session is kept across restarts. Claims are read from the token's payload,
 * persist writes the account, state and expiry to settings rows, and the token goes separately
 * into a token store; restore joins the two again, given a fixed time. Most tests use a store in
 * memory, while the last one drives the real keychain against a Secret Service started for it.
 * That service changes environment variables of the whole process and puts them back when it is
 * destroyed.
 */
#include "auth/auth.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "library/journal/scope.hpp"
#include "library/store/library.hpp"
#include "support/case_names.hpp"
#include "support/base64url.hpp"
#include "support/fresh_library.hpp"
#include "support/memory_token_store.hpp"
#include "support/temp_dir.hpp"

namespace velmora::auth {
namespace {

std::string b64url(std::string_view bytes) { return velmora::testing::base64url(bytes); }
// Only the payload differs between these tokens, since the claims are taken from the middle
// segment.
std::string token_with(std::string_view payload) { return "eyJhbGciOiJub25lIn0." + b64url(payload) + ".sig"; }

struct ClaimCase {
    std::string name;
    std::string token;
    // Empty when the token must give no expiry at all; zero is an expiry like any other.
    std::optional<std::int64_t> exp;
    bool pcr;
};

class JwtClaims : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(JwtClaims, ReadsOnlyStrictClaims) {
    const auto& c = GetParam();
    const auto exp = jwt_expiry(c.token);
    if (c.exp) {
        ASSERT_TRUE(exp);
        EXPECT_EQ(exp->utc.seconds, *c.exp);
    } else {
        EXPECT_FALSE(exp);
    }
    // The same token goes through both readers. In the padded case pcr is true in the payload and
    // still reads as false, because the segment is refused before its JSON is looked at.
    EXPECT_EQ(jwt_password_change_required(c.token), c.pcr);
}

// Only a plain JSON integer counts as exp: 1.5e9 and 1700000000.0 are whole numbers in value but
// not in spelling. 253402300800 is the first second of the year 10000, one past the last accepted
// year, and 18446744073709551615 does not fit a signed 64-bit integer. A token needs at least two
// segments; the signature may be left out.
INSTANTIATE_TEST_SUITE_P(
    Tokens, JwtClaims,
    ::testing::Values(ClaimCase{"integer_exp_and_pcr", token_with(R"({"exp":1700000000,"pcr":true})"), 1700000000, true},
                      ClaimCase{"exp_zero", token_with(R"({"exp":0})"), 0, false},
                      ClaimCase{"exp_with_exponent", token_with(R"({"exp":1.5e9})"), std::nullopt, false},
                      ClaimCase{"exp_with_point", token_with(R"({"exp":1700000000.0})"), std::nullopt, false},
                      ClaimCase{"exp_as_text", token_with(R"({"exp":"1700000000"})"), std::nullopt, false},
                      ClaimCase{"exp_past_year_9999", token_with(R"({"exp":253402300800})"), std::nullopt, false},
                      ClaimCase{"exp_beyond_int64", token_with(R"({"exp":18446744073709551615})"), std::nullopt,
                                false},
                      ClaimCase{"pcr_as_text", token_with(R"({"pcr":"true"})"), std::nullopt, false},
                      ClaimCase{"pcr_as_number", token_with(R"({"pcr":1})"), std::nullopt, false},
                      ClaimCase{"padded_payload", "h." + b64url(R"({"exp":1,"pcr":true})") + "==.s", std::nullopt,
                                false},
                      ClaimCase{"one_segment", b64url(R"({"exp":1})"), std::nullopt, false},
                      ClaimCase{"two_segments", "h." + b64url(R"({"exp":5})"), 5, false},
                      ClaimCase{"standard_alphabet", "h.eyJleHAiOjF9+/.s", std::nullopt, false},
                      // "eyJleHAiOjF9" is {"exp":1}; "eyJleHAiOjF9B" leaves a stray character.
                      ClaimCase{"dangling_character", "h.eyJleHAiOjF9B.s", std::nullopt, false},
                      ClaimCase{"not_json", "h." + b64url("exp") + ".s", std::nullopt, false}),
    test_support::NameOfCase{});

TEST(JwtClaimsBits, NonZeroTrailingBitsAreRefused) {
    // {"exp":1} is 9 bytes: 12 characters, no spare bits. {"exp":12} is 10 bytes: the last
    // character carries 4 spare bits, which must be zero.
    const std::string good = b64url(R"({"exp":12})");
    ASSERT_TRUE(jwt_expiry("h." + good + ".s"));
    std::string bad = good;
    // The last byte, '}', is 0x7D. Its low bits 01 followed by four zero bits make 16, which is
    // 'Q'. 'R' is 17 and differs in a spare bit only, so a lenient decoder would return the same
    // ten bytes and accept it.
    bad.back() = bad.back() == 'Q' ? 'R' : static_cast<char>(bad.back() + 1);
    EXPECT_FALSE(jwt_expiry("h." + bad + ".s"));
}

struct PersistFixture : ::testing::Test {
    velmora::testing::TempDir dir;
    // Members are destroyed in reverse order, so the library is closed before the folder holding
    // its file goes.
    library::Library lib = test_support::fresh_library(dir.path() / "library.sqlite");
    velmora::testing::MemoryTokenStore store;
    db::Connection& conn() { return lib.connection(); }
    UtcTime now{1'700'000'000, 0};

    CloudSession session(std::string token = "tok") {
        // The trailing slash is there on purpose: the settings row keeps the URL as given, while
        // the journal's scope drops the slash.
        return CloudSession{"https://c.example/api/v1/", "ann@example.com", "Ann", "u1", std::move(token), std::nullopt};
    }
    std::optional<std::string> setting(std::string_view key) { return get_setting(conn(), key).value(); }
};

using AuthPersist = PersistFixture;

TEST_F(AuthPersist, FirstStartIsSignedOutWithoutBaseUrl) {
    const auto inner = restore(conn(), store, now);
    EXPECT_EQ(inner.auth, AuthState::signed_out);
    EXPECT_FALSE(inner.session);
    EXPECT_FALSE(inner.base_url);
}

TEST_F(AuthPersist, SignInRowsRestoreTheSessionAndScopeDropsTheTrailingSlash) {
    // The session has no field for the password flag, so restore can get it from the pcr claim in
    // the token only.
    auto s = session(token_with(R"({"pcr":true})"));
    // Half a second after 1,800,000,000 is written as 2027-01-15T08:00:00.5Z, so the row keeps
    // fractions, and the time survives the way there and back.
    s.expires_at = OffsetDateTime{UtcTime{1'800'000'000, 500'000'000}, 0};
    // persist has no access to the token store, so the token has to be saved on its own, under the
    // email by which restore looks it up.
    ASSERT_TRUE(store.save(s.email, s.token));
    ASSERT_TRUE(persist(conn(), AuthState::signed_in, s));
    EXPECT_EQ(setting("cloud_base_url"), "https://c.example/api/v1/");
    EXPECT_EQ(setting("cloud_account"), R"({"email":"ann@example.com","name":"Ann","user_id":"u1"})");
    EXPECT_EQ(setting("cloud_token_expires_at"), "2027-01-15T08:00:00.5Z");
    EXPECT_EQ(library::journal::current_scope(conn()).value()->base_url, "https://c.example/api/v1");
    const auto inner = restore(conn(), store, now);
    EXPECT_EQ(inner.auth, AuthState::signed_in);
    ASSERT_TRUE(inner.session);
    EXPECT_EQ(inner.session->token, s.token);
    EXPECT_EQ(inner.session->expires_at->utc, s.expires_at->utc);
    EXPECT_TRUE(inner.password_change_required);
    EXPECT_EQ(inner.base_url, "https://c.example/api/v1/");
    // The token is never written to the settings.
    EXPECT_EQ(conn().query_value<std::int64_t>("SELECT count(*) FROM settings WHERE value LIKE ?1",
                                               "%" + s.token + "%")
                  .value(),
              0);
}

TEST_F(AuthPersist, SignOutKeepsTheBaseUrlOnly) {
    auto s = session();
    ASSERT_TRUE(store.save(s.email, s.token));
    ASSERT_TRUE(persist(conn(), AuthState::signed_in, s));
    ASSERT_TRUE(persist(conn(), AuthState::signed_out, std::nullopt));
    EXPECT_FALSE(setting("cloud_account"));
    EXPECT_FALSE(setting("cloud_token_expires_at"));
    EXPECT_EQ(setting("cloud_auth_state"), "signed_out");
    // The token is still in the store, as nothing here removed it. With the account row gone there
    // is no email to look it up by, and no session comes back.
    const auto inner = restore(conn(), store, now);
    EXPECT_FALSE(inner.session);
    EXPECT_EQ(inner.base_url, "https://c.example/api/v1/");
    // Signing out also clears the stored scope, although the base URL row stays for the next
    // sign-in.
    EXPECT_FALSE(library::journal::stored_scope(conn(), library::journal::kScopeKey).value());
}

struct RestoreCase {
    std::string name;
    std::optional<std::string> state_row;
    std::optional<std::string> expiry_row;
    // Used only when token_in_store is set; otherwise the store stays empty and the account row
    // stands alone.
    std::string token;
    bool token_in_store;
    AuthState expected;
    bool has_session;
};

class AuthRestore : public PersistFixture, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(AuthRestore, StateFollowsRowsStoreAndExpiry) {
    const auto& c = GetParam();
    ASSERT_TRUE(put_setting(conn(), "cloud_account", R"({"email":"ann@example.com","name":"Ann","user_id":"u1"})"));
    // A token left in the settings is deleted by restore in every case below, also in the one that
    // ends without a session.
    ASSERT_TRUE(put_setting(conn(), "cloud_token", "legacy"));
    if (c.state_row) {
        ASSERT_TRUE(put_setting(conn(), "cloud_auth_state", *c.state_row));
    }
    if (c.expiry_row) {
        ASSERT_TRUE(put_setting(conn(), "cloud_token_expires_at", *c.expiry_row));
    }
    if (c.token_in_store) {
        ASSERT_TRUE(store.save("ann@example.com", c.token));
    }
    const auto inner = restore(conn(), store, now);
    EXPECT_EQ(inner.auth, c.expected);
    EXPECT_EQ(inner.session.has_value(), c.has_session);
    EXPECT_FALSE(setting("cloud_token"));
    if (inner.session) {
        // No base URL row is written in these cases, so the session falls back to the default.
        // inner.base_url reports the stored row and stays empty.
        EXPECT_EQ(inner.session->base_url, kDefaultBaseUrl);
    }
    EXPECT_FALSE(inner.base_url);
}

// The fixed time is in November 2023. A readable expiry row decides first: 2030 wins over a token
// whose exp is 0. An empty or unreadable row gives way to the token's exp, so 0 means expired and
// 1900000000 still signed in. Without a state row a stored token counts as signed in, but an
// unknown text such as "maybe" counts as signed out, with the session kept.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuthRestore,
    ::testing::Values(
        RestoreCase{"no_token_in_store", "signed_in", std::nullopt, "t", false, AuthState::signed_out, false},
        RestoreCase{"state_row_missing", std::nullopt, std::nullopt, "t", true, AuthState::signed_in, true},
        RestoreCase{"stored_expired", "expired", std::nullopt, "t", true, AuthState::expired, true},
        RestoreCase{"stored_signed_out_keeps_session", "signed_out", std::nullopt, "t", true, AuthState::signed_out,
                    true},
        RestoreCase{"other_text", "maybe", std::nullopt, "t", true, AuthState::signed_out, true},
        RestoreCase{"stored_expiry_passed", "signed_in", "2020-01-01T00:00:00Z", "t", true, AuthState::expired, true},
        RestoreCase{"empty_expiry_falls_back_to_exp_zero", "signed_in", "", token_with(R"({"exp":0})"), true,
                    AuthState::expired, true},
        RestoreCase{"unreadable_expiry_falls_back_to_token", "signed_in", "tomorrow",
                    token_with(R"({"exp":1900000000})"), true, AuthState::signed_in, true},
        RestoreCase{"stored_expiry_wins_over_token", "signed_in", "2030-01-01T00:00:00Z", token_with(R"({"exp":0})"),
                    true, AuthState::signed_in, true}),
    test_support::NameOfCase{});

TEST_F(AuthPersist, UnreadableAccountOrFailingStoreRestoresNoSession) {
    ASSERT_TRUE(put_setting(conn(), "cloud_account", R"({"email":"a","email":"b","name":"n","user_id":"u"})"));
    // A token is saved under both emails, so a reader that settled for either the first or the
    // last of the repeated keys would find one and restore a session.
    ASSERT_TRUE(store.save("a", "t"));
    ASSERT_TRUE(store.save("b", "t"));
    EXPECT_FALSE(restore(conn(), store, now).session);  // a key given twice does not read
    ASSERT_TRUE(put_setting(conn(), "cloud_account", R"({"email":"a","name":"n","user_id":"u"})"));
    // The account row now reads well and its token exists; the failing load alone leaves restore
    // without a session.
    store.fail_load = true;
    EXPECT_FALSE(restore(conn(), store, now).session);
}

TEST_F(AuthPersist, MarkExpiredOnlyForTheCurrentSession) {
    CloudState cloud(CloudStateInner{}, [this] { return now; });
    auto s = session();
    cloud.set_signed_in_with(s, false);
    // This session differs from the current one in its token only. That is enough to leave the
    // state alone, so a late refusal of an old token cannot expire a newer sign-in.
    EXPECT_FALSE(mark_expired(cloud, session("other"), conn()));
    EXPECT_FALSE(setting("cloud_auth_state"));
    auto done = mark_expired(cloud, s, conn());
    ASSERT_TRUE(done);
    EXPECT_TRUE(*done);
    EXPECT_EQ(setting("cloud_auth_state"), "expired");
    EXPECT_EQ(cloud.snapshot().first, AuthState::expired);
    // The session is already expired, so a second call has nothing to mark and returns empty.
    EXPECT_FALSE(mark_expired(cloud, s, conn()));
}

TEST(LoginRecords, MissingOptionalsAndNullFlagReadAsFalse) {
    // The token's optional fields are left out and the flag is null; both read as an empty
    // optional, which the caller turns into false.
    auto r = record_codec::from_text<LoginResponse>(
        R"({"access_token":"t","user":{"id":"u","email":"e","name":"n","password_change_required":null}})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->user.password_change_required.value_or(false));
    auto bad = record_codec::from_text<LoginResponse>(R"({"access_token":"t","user":{"id":"u","email":"e"}})");
    ASSERT_FALSE(bad);
    // A missing required field fails the whole record, and the error names that field.
    EXPECT_NE(bad.error().text().find("missing field `name`"), std::string::npos);
}

// A Secret Service of the test's own: a session bus of its own (dbus-daemon) with a
// gnome-keyring on it whose login collection is made and unlocked with the test's password,
// under a home folder of its own, so that no user's keyring or bus is touched. The bus is a
// child that ends with this process, and the keyring ends with the bus: the process's own
// connection to the bus would end the process if the bus went first.
class PrivateSecretService {
public:
    PrivateSecretService() {
        // Both programs are looked for before the environment is touched, so a skipped test leaves
        // nothing to put back.
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"})
            if (!on_path(program)) {
                missing_ = program;
                return;
            }
        const auto home = folder_.path();
        std::filesystem::create_directories(home / "run");
        // The runtime folder must be open to its owner only, as XDG_RUNTIME_DIR requires.
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(home / "share" / "keyrings");
        set("HOME", home.string());
        set("XDG_RUNTIME_DIR", (home / "run").string());
        set("XDG_DATA_HOME", (home / "share").string());
        set("XDG_CONFIG_HOME", (home / "config").string());
        // Started after the folders are set, because the bus inherits this process's environment.
        // On failure start_bus has already filled error_.
        auto address = start_bus();
        if (!address) return;
        set("DBUS_SESSION_BUS_ADDRESS", *address);
        // The password arrives on standard input. The shell and the keyring inherit the bus
        // address set just above, which is what ties the keyring to the private bus.
        if (std::system("printf velmora-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1") !=
            0)
            error_ = "gnome-keyring-daemon did not start on the private bus";
    }
    ~PrivateSecretService() {
        // Goes backwards so that, if a name had been set twice, the value saved first would be
        // written last. A variable that did not exist before is removed, not set to an empty text.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }
    // A copy would restore the environment a second time, at a moment of its own.
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    // The program that is not installed, when one is not.
    const std::optional<std::string>& missing() const { return missing_; }
    // Kept apart from missing(): a program that is not installed skips the test, a service that
    // does not start fails it.
    const std::optional<std::string>& error() const { return error_; }

private:
    // Walks PATH entry by entry, passing over empty ones: "/a::/b" tries /a and /b. An unset PATH
    // gives an empty text and so false.
    static bool on_path(std::string_view program) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "";
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const std::filesystem::path dir(std::string(rest.substr(0, colon)));
            if (!dir.empty() && ::access((dir / program).c_str(), X_OK) == 0) return true;
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        return false;
    }
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        // The old value is copied before setenv runs, since the pointer from getenv may not hold
        // afterwards.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    // dbus-daemon as a child told to end with this process; its address, read from a pipe.
    std::optional<std::string> start_bus() {
        int fds[2];
        if (::pipe(fds) != 0) {
            error_ = "no pipe for the bus address";
            return std::nullopt;
        }
        // Taken before the fork, so that the child has its parent's number to compare with.
        const pid_t parent = ::getpid();
        // The child writes its address to this descriptor, whose number stays the same across fork
        // and exec.
        const std::string print = "--print-address=" + std::to_string(fds[1]);
        const pid_t child = ::fork();
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            // If the parent ended before the prctl call, its death signal will never come. The
            // child then has another parent and leaves by itself.
            if (::getppid() != parent) ::_exit(1);
            ::close(fds[0]);
            ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", print.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        // Read one character at a time up to the newline, as the bus keeps running and may not
        // close the pipe. The parent's own writing end is closed first; otherwise the read would
        // wait forever when the child fails to start the program.
        std::string address;
        char c;
        while (child > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
        ::close(fds[0]);
        // Covers a fork that failed, a program that could not be run and a bus that ended early:
        // each leaves the address empty.
        if (address.empty()) {
            error_ = "dbus-daemon did not say where its bus listens";
            return std::nullopt;
        }
        return address;
    }

    velmora::testing::TempDir folder_;
    // An empty second part means that the variable was not set before.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::optional<std::string> missing_;
    std::optional<std::string> error_;
};

TEST(KeychainStore, SavesLoadsAndRemovesAgainstTheSecretService) {
    PrivateSecretService service;
    if (service.missing())
        GTEST_SKIP() << *service.missing() << " is not installed (scripts/setup installs it): the keychain is not tried";
    // Checked before the store is used, so that a bus that did not start is reported as such and
    // not as a keychain failure.
    ASSERT_FALSE(service.error()) << *service.error();
    KeychainStore store("app.velmora.desktop.test");
    const std::string account = "keychain-test@example.com";
    ASSERT_TRUE(store.remove(account)) << store.remove(account).error();
    auto missing = store.load(account);
    ASSERT_TRUE(missing) << missing.error();
    // An account with no item is a successful load with nothing in it, not an error.
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(store.save(account, "token-1"));
    ASSERT_TRUE(store.save(account, "token-2"));  // replaces
    EXPECT_EQ(store.load(account).value(), "token-2");
    // Items are kept apart by service name as well as by account, so another service sees nothing
    // under the same email.
    EXPECT_EQ(KeychainStore("app.velmora.desktop.other").load(account).value(), std::nullopt);
    ASSERT_TRUE(store.remove(account));
    EXPECT_EQ(store.load(account).value(), std::nullopt);
    EXPECT_TRUE(store.remove(account));  // a missing item counts as removed
}

}  // namespace
}  // namespace velmora::auth
