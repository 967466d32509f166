/*
 * Lets the GPS shift commands talk to the cloud as the signed-in account and guards the local
 * writes made for it. A session taken here can be passed to the sending call and then to the
 * guarded write, which goes through the account state's own check for that session. The cell is
 * asked anew on each of these calls except sending, so a state that appears after construction is
 * picked up, and an empty cell reads as signed out.
 */
#include "commands/track_gps_shift_access.hpp"

#include "auth/auth.hpp"
#include "cloud/cloud_call.hpp"

namespace velmora::commands::track_gps_shift {
namespace {

// Only the identity takes part in the current-session tests.
auth::CloudSession identity_of(const Session& s) {
    auth::CloudSession out;
    out.base_url = s.base_url;
    out.user_id = s.user_id;
    out.token = s.token;
    return out;
}

class AccountAccess final : public CloudAccess {
public:
    explicit AccountAccess(CloudStateCell cell)
        : cell_(std::move(cell)), client_(http::HttpClient::make({std::chrono::seconds(10), std::chrono::seconds(30)})) {}

    std::optional<Session> active_session() override {
        auto state = cell_();
        if (!state) return std::nullopt;
        auto s = state->active_session();
        if (!s) return std::nullopt;
        return Session{s->base_url, s->user_id, s->token};
    }

    bool is_current(const Session& session) override {
        auto state = cell_();
        return state && state->is_current_session(identity_of(session));
    }

    SendOutcome send(const Session& session, const CloudRequest& request) override {
        // The client is built once in the constructor; if that failed, the failure surfaces here
        // as a lack of answer instead of stopping construction.
        if (!client_) return NoAnswer::Other;
        cloud::CloudCall call;
        call.method = request.method;
        call.path = request.path;
        call.json_body = request.body;
        const auto outcome = cloud::send_to_cloud(*client_, identity_of(session), call);
        // The status is handed on unjudged, so an HTTP error status still counts as an answer.
        if (const auto* answer = std::get_if<http::HttpAnswer>(&outcome)) return CloudAnswer{answer->status, answer->body};
        switch (std::get<http::HttpFailure>(outcome).kind) {
            case http::FailureKind::NoAnswer: return NoAnswer::Connect;
            case http::FailureKind::TimedOut: return NoAnswer::Timeout;
            case http::FailureKind::Held: return NoAnswer::Held;
            default: return NoAnswer::Other;
        }
    }

    // False means there was no state, or the state's guarded call gave no value; true means
    // `write` ran to its end.
    bool write_if_current(const Session& session, const std::function<void()>& write) override {
        auto state = cell_();
        if (!state) return false;
        return state
            ->write_if_current(identity_of(session),
                               [&](auth::CloudStateInner& inner) {
                                   locked_ = &inner;
                                   // Clears `locked_` even if `write` throws, so the pointer never
                                   // outlives the call it was lent for.
                                   struct Reset {
                                       auth::CloudStateInner*& p;
                                       ~Reset() { p = nullptr; }
                                   } reset{locked_};
                                   write();
                                   return true;
                               })
            .value_or(false);
    }

    // Only ever called from inside `write`, on the thread that holds the sign-in lock.
    void bump_generations(const std::vector<std::string>& track_ids) override {
        if (locked_) locked_->bump_generations(track_ids);
    }

    void mark_expired(const Session& session, ::velmora::library::db::Connection& conn) override {
        auto state = cell_();
        if (state) (void)auth::mark_expired(*state, identity_of(session), conn);
    }

private:
    CloudStateCell cell_;
    std::expected<http::HttpClient, std::string> client_;
    // Set only while a guarded write runs; when null, `bump_generations` does nothing.
    auth::CloudStateInner* locked_ = nullptr;
};

}  // namespace

std::shared_ptr<CloudAccess> account_access(CloudStateCell cell) { return std::make_shared<AccountAccess>(std::move(cell)); }

}  // namespace velmora::commands::track_gps_shift
