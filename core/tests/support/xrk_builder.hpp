#pragma once
// Fixture specs are written with designated initializers that leave most fields at their
// defaults, which -Wextra would otherwise report at every use.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
// Synthetic chunked XRK recordings. A file is a leading "CNF" container with the definition
// and header chunks, then the top-level body: sample records, lap, GPS and further chunks in
// the order they were added.
//
//   XrkBuilder b;
//   b.channel({.index = 1, .long_name = "Engine RPM", .interval_us = 50000});
//   b.sample(1000, 1, i16(9000)).lap(61234, 62000).gps(fix);
//   ByteVec file = b.bytes();
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/byte_writer.hpp"
#include "support/navsol_builder.hpp"

namespace velmora::test_support {

// One chunk's bytes: "<h", tag, length, header byte, ">", payload, "<", tag, payload byte sum, ">".
ByteVec xrk_chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte = 0);
ByteVec xrk_chunk(std::array<std::uint8_t, 4> tag, std::span<const std::uint8_t> payload,
                  std::uint8_t header_byte = 0);

struct ChannelSpec {
    std::uint32_t index = 0;
    std::string short_name;
    std::string long_name;
    std::uint32_t interval_us = 50000;  // 20 Hz
    std::uint32_t value_size = 2;
    std::string unit;                   // written as an 8-byte field
    bool aim_unit_marker = false;       // "@AIM" in place of the unit
    std::uint32_t encoding = 0;         // non-zero (and not 4) with size 2: half floats
    std::size_t payload_bytes = 112;    // length class: 64, 68, 76, 80, 84, 88 or more
};
ByteVec chs_payload(const ChannelSpec& spec);

// "LAP" payload: type character, a zero byte, lap time at 4, end time at 16 (logger ms).
ByteVec lap_payload(std::uint32_t lap_ms, std::uint32_t end_ms, char type = 'L', std::uint8_t byte1 = 0,
                    std::size_t length = 20);
// "TRK" payload: the name at 0, latitude and longitude x 1e7 at 36 and 40.
ByteVec trk_payload(std::string_view name, double latitude_deg, double longitude_deg);
// "SRC" payload: "idn", then the serial at 6.
ByteVec src_payload(std::uint32_t serial);

// Value bytes of one sample.
ByteVec i8v(std::int8_t v);
ByteVec i16v(std::int16_t v);
ByteVec i32v(std::int32_t v);
ByteVec i64v(std::int64_t v);
ByteVec half_v(std::uint16_t bits);

class XrkBuilder {
public:
    // Into the leading container.
    XrkBuilder& channel(const ChannelSpec& spec);
    XrkBuilder& config_chunk(std::string_view tag, std::span<const std::uint8_t> payload);
    XrkBuilder& text(std::string_view tag, std::string_view value);  // TMD, TMT, RCR, NDV, PDLT ...
    XrkBuilder& track(std::string_view name, double latitude_deg, double longitude_deg);
    XrkBuilder& serial(std::uint32_t serial);

    // Into the body, in order.
    XrkBuilder& chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte = 0);
    XrkBuilder& raw(std::span<const std::uint8_t> bytes);
    XrkBuilder& sample(std::uint32_t t_ms, std::uint16_t index, std::span<const std::uint8_t> value);
    XrkBuilder& burst(std::uint32_t t_ms, std::uint16_t index, std::uint16_t count,
                      std::span<const std::uint8_t> values);
    XrkBuilder& lap(std::uint32_t lap_ms, std::uint32_t end_ms, char type = 'L');
    XrkBuilder& gps(const NavFix& fix, std::size_t record_bytes = 56);

    // Without the leading container (for files that must not start with "<hCNF").
    XrkBuilder& without_container();

    ByteVec bytes() const;
    std::size_t body_size() const { return body_.size(); }

private:
    ByteWriter config_;
    ByteWriter body_;
    bool container_ = true;
};

// `inner` wrapped in `levels` nested "CNF" containers.
ByteVec nested_containers(std::span<const std::uint8_t> inner, int levels);

}  // namespace velmora::test_support
