#pragma once
// One request whose answer body is handed over piece by piece as it arrives, for downloads
// that must never sit whole in memory and for answers that are relayed as they come. The
// client's safe defaults are those of `HttpClient`; no content decoding is asked for, so the
// bytes handed over are the bytes the server sent (lengths and hashes stay checkable).
// The transfer is driven in steps of at most 50 ms, so a stop asked by the caller is seen
// within that time also while the server is silent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_client.hpp"

namespace velmora::http {

// Why the caller ended a transfer early; told apart from the transport's own failures.
enum class StreamStop : std::uint8_t { None, Headers, Body, Poll };

struct StreamHandlers {
    // The headers of the final answer (1xx answers are skipped), every name lower-cased and
    // its first value kept raw; the announced length, when there is one. False ends the
    // transfer: the body is not read.
    std::function<bool(int status, const Headers& headers, std::optional<std::uint64_t> length)> on_headers;
    // One piece of the body; false ends the transfer.
    std::function<bool(std::string_view piece)> on_data;
    // Looked at before every step of the transfer; true ends it.
    std::function<bool()> should_stop;
};

struct StreamEnd {
    StreamStop stopped = StreamStop::None;  // the caller's own end, if any
    int status = 0;                         // 0 without an answer
    std::optional<HttpFailure> failure;     // the transport's failure, when it failed
};

// Performs the request with `options`' time-outs (the request's own total time-out wins).
// The body of a POST is sent as it is.
StreamEnd perform_stream(const ClientOptions& options, const HttpRequest& request, StreamHandlers& handlers);

}  // namespace velmora::http
