/*
 * Keeps the cloud token in the desktop keychain through libsecret's blocking calls. Save, load and
 * remove find an item by the same pair of attributes, the service name and the account, so the
 * three must pass identical values. Errors from the library become text, and its memory is
 * released here, so callers handle only standard types.
 */
#include "auth/token_store.hpp"

#include <libsecret/secret.h>

namespace velmora::auth {
namespace {

const SecretSchema* schema() {
    // Static because the library gets a pointer to it; the entry with the null name ends the
    // attribute list.
    static const SecretSchema s = {
        "app.velmora.CloudSignIn",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Takes over the error and frees it, so `error` must not be used after the call. Null is allowed
// and gives "unknown error".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

}  // namespace

std::expected<void, std::string> KeychainStore::save(std::string_view account, std::string_view token) {
    // The C calls need text ending in a zero byte, which a string_view does not promise.
    const std::string acc(account);
    const std::string secret(token);
    const std::string label = "Velmora cloud sign-in (" + acc + ")";
    GError* error = nullptr;
    // Storing again under the same attributes replaces the item. The last nullptr ends the
    // attribute list.
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                   nullptr, &error, "service", service_.c_str(), "account",
                                                   acc.c_str(), nullptr);
    if (!ok || error) return std::unexpected("could not store the sign-in in the keychain: " + take_message(error));
    return {};
}

std::expected<std::optional<std::string>, std::string> KeychainStore::load(std::string_view account) {
    const std::string acc(account);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                                                acc.c_str(), nullptr);
    if (error) {
        if (secret) secret_password_free(secret);
        return std::unexpected("could not read the sign-in from the keychain: " + take_message(error));
    }
    // No secret and no error means there is no such item, which is a result and not a failure.
    if (!secret) return std::optional<std::string>();
    std::optional<std::string> token(secret);
    // The library's buffer is released with its own function, after the copy has been made.
    secret_password_free(secret);
    return token;
}

std::expected<void, std::string> KeychainStore::remove(std::string_view account) {
    const std::string acc(account);
    GError* error = nullptr;
    // False without an error: there was no item, which is what removing wants.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account", acc.c_str(),
                               nullptr);
    if (error) return std::unexpected("could not remove the sign-in from the keychain: " + take_message(error));
    return {};
}

}  // namespace velmora::auth
