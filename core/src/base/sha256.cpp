/*
 * Wraps OpenSSL's EVP digest calls, for one buffer in a single call or for a message that arrives
 * in pieces. Both routes give a 32-byte digest, which to_hex turns into text. A Hasher owns one
 * EVP context from construction to destruction, and an OpenSSL call that reports failure ends the
 * process instead of returning an error.
 */
#include "base/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace velmora::sha256 {

namespace {

// EVP fails only when it cannot allocate or the provider is missing; no caller could
// answer anything sensible with a digest it did not get.
[[noreturn]] void evp_failed(const char* what) {
    std::fprintf(stderr, "SHA-256: %s failed\n", what);
    std::abort();
}

void init(EVP_MD_CTX* ctx) {
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) evp_failed("EVP_DigestInit_ex");
}

}  // namespace

Hasher::Hasher() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr) evp_failed("EVP_MD_CTX_new");
    init(ctx_);
}

Hasher::~Hasher() { EVP_MD_CTX_free(ctx_); }

void Hasher::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null data pointer; it adds nothing to the message, so OpenSSL is
    // not called.
    if (bytes.empty()) return;
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) != 1) evp_failed("EVP_DigestUpdate");
}

void Hasher::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Digest Hasher::finish() {
    Digest out{};
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) evp_failed("EVP_DigestFinal_ex");
    // OpenSSL takes no more data into a finalised context, so it is set up again here. A second
    // finish() right after gives the digest of the empty message.
    init(ctx_);
    return out;
}

std::string Hasher::finish_hex() { return to_hex(finish()); }

Digest digest(std::span<const std::uint8_t> bytes) {
    Digest out{};
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size())
        evp_failed("EVP_Digest");
    return out;
}

Digest digest(std::string_view bytes) {
    return digest(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex(std::span<const std::uint8_t> bytes) { return to_hex(digest(bytes)); }
std::string hex(std::string_view bytes) { return to_hex(digest(bytes)); }

std::string to_hex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High half first: byte 0xAF at i = 1 puts 'a' at index 2 and 'f' at index 3.
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace velmora::sha256
