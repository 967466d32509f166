#pragma once
// Where the bearer token of a sign-in is kept: the system's secret store, one item per
// account e-mail under the application's identifier. There is no fallback to a file or a
// setting: a machine without a secret service simply cannot keep a sign-in.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::auth {

class TokenStore {
public:
    virtual ~TokenStore() = default;
    // "could not store the sign-in in the keychain: {}"
    virtual std::expected<void, std::string> save(std::string_view account, std::string_view token) = 0;
    // None when no item exists; "could not read the sign-in from the keychain: {}"
    virtual std::expected<std::optional<std::string>, std::string> load(std::string_view account) = 0;
    // A missing item counts as removed; "could not remove the sign-in from the keychain: {}"
    virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

// The store over the Secret Service (libsecret): a generic password item with the
// attributes "service" (the given name) and "account" (the e-mail).
class KeychainStore final : public TokenStore {
public:
    explicit KeychainStore(std::string service) : service_(std::move(service)) {}
    const std::string& service() const { return service_; }

    std::expected<void, std::string> save(std::string_view account, std::string_view token) override;
    std::expected<std::optional<std::string>, std::string> load(std::string_view account) override;
    std::expected<void, std::string> remove(std::string_view account) override;

private:
    std::string service_;
};

}  // namespace velmora::auth
