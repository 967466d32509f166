#pragma once
// Field codecs the cloud's reference answers share beyond the record codec's own kinds.
#include <cstdint>
#include <string>

#include "base/record_codec.hpp"
#include "base/uuid.hpp"
#include "base/uuid_bytes.hpp"

namespace velmora::sync {

// A JSON string holding a UUID in one of its text forms; another kind of value fails with
// "invalid type: ..., expected a formatted UUID string", a string that is none with
// "UUID parsing failed: ...".
struct UuidCodec {
    static bool read(record_codec::ValueReader& r, Uuid& out);
    static void write(record_codec::ValueWriter& w, const Uuid& value);
};

// The same for the bytes alone.
struct UuidBytesCodec {
    static bool read(record_codec::ValueReader& r, UuidBytes& out);
    static void write(record_codec::ValueWriter& w, const UuidBytes& value);
};

// A JSON integer from 0 to 4294967295 without fraction or exponent.
struct U32Codec {
    static bool read(record_codec::ValueReader& r, std::uint32_t& out);
    static void write(record_codec::ValueWriter& w, const std::uint32_t& value);
};

}  // namespace velmora::sync
