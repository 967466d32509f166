#pragma once
// SHA-256 digests, streamed or in one call, with their lower-case hex text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace velmora::sha256 {

using Digest = std::array<std::uint8_t, 32>;

// Feeds bytes in pieces (a whole file read in chunks); finish() gives the digest and
// starts the hasher over for a new message.
class Hasher {
public:
    Hasher();
    ~Hasher();
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    Digest finish();
    std::string finish_hex();

private:
    evp_md_ctx_st* ctx_;
};

Digest digest(std::span<const std::uint8_t> bytes);
Digest digest(std::string_view bytes);
std::string hex(std::span<const std::uint8_t> bytes);
std::string hex(std::string_view bytes);

// 64 lower-case hex digits.
std::string to_hex(const Digest& digest);

}  // namespace velmora::sha256
