#include "support/xrk_builder.hpp"

#include <cmath>

namespace velmora::test_support {

namespace {

std::array<std::uint8_t, 4> tag_bytes(std::string_view tag) {
    std::array<std::uint8_t, 4> t{};
    for (std::size_t i = 0; i < 4 && i < tag.size(); ++i) t[i] = static_cast<std::uint8_t>(tag[i]);
    return t;
}

ByteVec value_bytes(std::uint64_t v, int n) {
    ByteVec out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

}  // namespace

ByteVec xrk_chunk(std::array<std::uint8_t, 4> tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte) {
    std::uint32_t sum = 0;
    for (auto b : payload) sum += b;
    ByteWriter w;
    w.text("<h").bytes(tag).u32(static_cast<std::uint32_t>(payload.size())).u8(header_byte).text(">");
    w.bytes(payload);
    w.text("<").bytes(tag).u16(static_cast<std::uint16_t>(sum)).text(">");
    return w.take();
}

ByteVec xrk_chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte) {
    return xrk_chunk(tag_bytes(tag), payload, header_byte);
}

ByteVec chs_payload(const ChannelSpec& s) {
    ByteWriter w;
    w.u32(s.index).zeros(20).field(s.short_name, 8).field(s.long_name, 32);
    w.u32(s.interval_us).zeros(4).u32(s.value_size);
    if (s.aim_unit_marker) {
        w.text("@AIM").zeros(4);
    } else {
        w.field(s.unit, 8);
    }
    w.u32(s.encoding);
    ByteVec out = w.take();
    out.resize(s.payload_bytes, 0);
    return out;
}

ByteVec lap_payload(std::uint32_t lap_ms, std::uint32_t end_ms, char type, std::uint8_t byte1, std::size_t length) {
    ByteWriter w;
    w.u8(static_cast<std::uint8_t>(type)).u8(byte1).zeros(2).u32(lap_ms).zeros(8).u32(end_ms);
    ByteVec out = w.take();
    out.resize(length, 0);
    return out;
}

ByteVec trk_payload(std::string_view name, double latitude_deg, double longitude_deg) {
    ByteWriter w;
    w.field(name, 36)
        .i32(static_cast<std::int32_t>(std::llround(latitude_deg * 1e7)))
        .i32(static_cast<std::int32_t>(std::llround(longitude_deg * 1e7)))
        .zeros(4);
    return w.take();
}

ByteVec src_payload(std::uint32_t serial) {
    ByteWriter w;
    w.text("idn").zeros(3).u32(serial).zeros(2);
    return w.take();
}

ByteVec i8v(std::int8_t v) { return value_bytes(static_cast<std::uint8_t>(v), 1); }
ByteVec i16v(std::int16_t v) { return value_bytes(static_cast<std::uint16_t>(v), 2); }
ByteVec i32v(std::int32_t v) { return value_bytes(static_cast<std::uint32_t>(v), 4); }
ByteVec i64v(std::int64_t v) { return value_bytes(static_cast<std::uint64_t>(v), 8); }
ByteVec half_v(std::uint16_t bits) { return value_bytes(bits, 2); }

XrkBuilder& XrkBuilder::channel(const ChannelSpec& spec) { return config_chunk("CHS", chs_payload(spec)); }

XrkBuilder& XrkBuilder::config_chunk(std::string_view tag, std::span<const std::uint8_t> payload) {
    config_.bytes(xrk_chunk(tag, payload));
    return *this;
}

XrkBuilder& XrkBuilder::text(std::string_view tag, std::string_view value) {
    ByteWriter w;
    w.text(value).u8(0);
    return config_chunk(tag, w.take());
}

XrkBuilder& XrkBuilder::track(std::string_view name, double latitude_deg, double longitude_deg) {
    return config_chunk("TRK", trk_payload(name, latitude_deg, longitude_deg));
}

XrkBuilder& XrkBuilder::serial(std::uint32_t serial) { return config_chunk("SRC", src_payload(serial)); }

XrkBuilder& XrkBuilder::chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte) {
    body_.bytes(xrk_chunk(tag, payload, header_byte));
    return *this;
}

XrkBuilder& XrkBuilder::raw(std::span<const std::uint8_t> bytes) {
    body_.bytes(bytes);
    return *this;
}

XrkBuilder& XrkBuilder::sample(std::uint32_t t_ms, std::uint16_t index, std::span<const std::uint8_t> value) {
    body_.text("(S").u32(t_ms).u16(index).bytes(value).text(")");
    return *this;
}

XrkBuilder& XrkBuilder::burst(std::uint32_t t_ms, std::uint16_t index, std::uint16_t count,
                              std::span<const std::uint8_t> values) {
    body_.text("(M").u32(t_ms).u16(index).u16(count).bytes(values).text(")");
    return *this;
}

XrkBuilder& XrkBuilder::lap(std::uint32_t lap_ms, std::uint32_t end_ms, char type) {
    return chunk("LAP", lap_payload(lap_ms, end_ms, type));
}

XrkBuilder& XrkBuilder::gps(const NavFix& fix, std::size_t record_bytes) {
    return chunk("GPS", nav_record(fix, record_bytes));
}

XrkBuilder& XrkBuilder::without_container() {
    container_ = false;
    return *this;
}

ByteVec XrkBuilder::bytes() const {
    ByteWriter w;
    if (container_) {
        w.bytes(xrk_chunk("CNF", config_.data()));
    } else {
        w.bytes(config_.data());
    }
    w.bytes(body_.data());
    return w.take();
}

ByteVec nested_containers(std::span<const std::uint8_t> inner, int levels) {
    ByteVec out(inner.begin(), inner.end());
    for (int i = 0; i < levels; ++i) out = xrk_chunk("CNF", out);
    return out;
}

}  // namespace velmora::test_support
