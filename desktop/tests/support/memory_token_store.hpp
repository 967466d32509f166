/*
 * Keeps tokens in a map by account name and lets a test make saving, loading or removing fail on
 * its own. Each call takes the mutex, checks its switch and only then touches the map, so a failed
 * call changes nothing.
 */
#pragma once
// The token store of tests: tokens in memory, with switches that make each call fail.
#include <map>
#include <mutex>
#include <string>

#include "auth/token_store.hpp"

namespace velmora::testing {

class MemoryTokenStore final : public auth::TokenStore {
public:
    std::expected<void, std::string> save(std::string_view account, std::string_view token) override {
        std::lock_guard lock(mutex_);
        // An earlier token of the account survives this failure.
        if (fail_save) return std::unexpected("could not store the sign-in in the keychain: the store is locked");
        tokens_[std::string(account)] = std::string(token);
        return {};
    }
    std::expected<std::optional<std::string>, std::string> load(std::string_view account) override {
        std::lock_guard lock(mutex_);
        if (fail_load) return std::unexpected("could not read the sign-in from the keychain: the store is locked");
        const auto it = tokens_.find(std::string(account));
        // An unknown account is a success without a value; the error side is kept for a store that
        // cannot be read.
        if (it == tokens_.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    std::expected<void, std::string> remove(std::string_view account) override {
        std::lock_guard lock(mutex_);
        if (fail_remove) return std::unexpected("could not remove the sign-in from the keychain: the store is locked");
        // Removing an account that has no token succeeds too.
        tokens_.erase(std::string(account));
        return {};
    }
    // Returns a copy, which later calls do not change.
    std::map<std::string, std::string> tokens() const {
        std::lock_guard lock(mutex_);
        return tokens_;
    }

    // Set these before the calls they should affect; writing them takes no lock.
    bool fail_save = false;
    bool fail_load = false;
    bool fail_remove = false;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> tokens_;
};

}  // namespace velmora::testing
