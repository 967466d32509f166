/*
 * Reads and writes UUID and unsigned 32-bit fields on top of the record codec's string and integer
 * calls. A failed read returns false and leaves the output untouched; the byte codec delegates to
 * the UUID codec, so both accept the same text and report the same errors.
 */
#include "sync/reference_codecs.hpp"

#include <fmt/format.h>

namespace velmora::sync {

bool UuidCodec::read(record_codec::ValueReader& r, Uuid& out) {
    std::string text;
    if (!r.read_string(text, "a formatted UUID string")) return false;
    const auto id = uuid::parse(text);
    if (!id) {
        r.fail(fmt::format("UUID parsing failed: `{}` is not a UUID in any of its text forms", text));
        return false;
    }
    out = *id;
    return true;
}

void UuidCodec::write(record_codec::ValueWriter& w, const Uuid& value) { w.write_string(value.to_string()); }

bool UuidBytesCodec::read(record_codec::ValueReader& r, UuidBytes& out) {
    Uuid id;
    if (!UuidCodec::read(r, id)) return false;
    out = id.bytes;
    return true;
}

void UuidBytesCodec::write(record_codec::ValueWriter& w, const UuidBytes& value) {
    UuidCodec::write(w, Uuid{value});
}

bool U32Codec::read(record_codec::ValueReader& r, std::uint32_t& out) {
    std::int64_t v = 0;
    if (!r.read_i64(v)) return false;
    // Tested in 64 bits before the cast, which would wrap: 4294967296 would become 0 and -1 would
    // become 4294967295.
    if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) {
        r.fail(fmt::format("invalid value: integer `{}`, expected u32", v));
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

void U32Codec::write(record_codec::ValueWriter& w, const std::uint32_t& value) { w.write_i64(value); }

}  // namespace velmora::sync
