/*
 * Runs the logger exchanges as straight-line code on the calling thread, with `Link` hiding the
 * asynchronous socket work behind calls that return a result or an error. Each exchange connects,
 * sends the handshake, takes one answer and only then sends its requests. One `TcpFrameReader`
 * serves a whole connection, because it holds frames that arrived early and the count of those
 * passed over. `Link` records whether the overall deadline ended a wait, and the public functions
 * turn that record into an answer of none. A download finishes its set-up connection before it
 * opens the one for the transfer.
 */
#include "logger/mychron_session.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include <asio/read.hpp>
#include <asio/write.hpp>

#include "logger/mychron_download.hpp"
#include "logger/mychron_socket.hpp"

namespace velmora::mychron_client {
namespace {

using Kind = MychronClientError::Kind;
using mychron_frame::Frame;
using mychron_frame::FrameTag;
using mychron_socket::Clock;
using std::chrono::milliseconds;

// The most taken by one read, not a frame limit: the decoder joins a frame that spans several
// reads.
constexpr std::size_t kReadBytes = 8192;
constexpr milliseconds kDrainWait{100};
constexpr milliseconds kPauseAfterSetup{100};

constexpr std::string_view kConnect = "connect";
constexpr std::string_view kHandshake = "handshake response";
constexpr std::string_view kInventory = "inventory response";
constexpr std::string_view kSetupHandshake = "download setup handshake response";
constexpr std::string_view kSetup = "download setup response";
// Also serves as a marker: `setup_on` compares a time-out's detail with it to recognise the end of
// the drain, so no other step may share this text.
constexpr std::string_view kDrain = "download setup response drain";
constexpr std::string_view kTransfer = "file download response";

// One connection, with the exchange's overall deadline. Once that deadline has ended a wait,
// `over_budget` is set and the exchange's answer is none, whatever error the step reports.
class Link {
public:
    explicit Link(std::optional<Clock::time_point> overall) : overall_(overall) {}
    ~Link() { close(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool over_budget() const { return over_budget_; }

    Exchange<void> connect(const logger_net::SocketAddress& address, milliseconds timeout) {
        const auto step = mychron_socket::deadline_after(Clock::now(), timeout);
        // Two layers of failure: no result means that the deadline ended the wait, while a result
        // holding an error code is the socket's own failure.
        auto result = mychron_socket::connect_tcp(io_, socket_, address, bounded(step));
        if (!result) return std::unexpected(timed_out(step, kConnect));
        if (*result) return std::unexpected(MychronClientError::from_io_error(*result));
        // Reads are tried at once and waited on only when nothing is there.
        std::error_code ec;
        // Without this, `read_some` in `read_frame` would block in the system call, where no
        // deadline could reach it.
        socket_.non_blocking(true, ec);
        if (ec) return std::unexpected(MychronClientError::from_io_error(ec));
        return {};
    }

    // No step timer: only the overall deadline bounds a write.
    Exchange<void> write(std::span<const std::uint8_t> bytes) {
        // The completion handler writes to these locals by reference, so it must not run once this
        // function has returned.
        bool done = false;
        std::error_code result;
        std::size_t written = 0;
        asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()),
                          [&](const std::error_code& ec, std::size_t n) {
                              result = ec;
                              written = n;
                              done = true;
                          });
        // With `time_point::max()` as the step's limit, only the overall deadline can end this
        // wait, so the flag is set without comparing the two.
        if (!mychron_socket::run_until(io_, done, bounded(Clock::time_point::max()), [&] { cancel(); })) {
            over_budget_ = true;
            return std::unexpected(MychronClientError::tcp("the exchange ran out of time"));
        }
        if (result) return std::unexpected(MychronClientError::from_io_error(result));
        if (written != bytes.size()) return std::unexpected(MychronClientError::tcp("write zero"));
        return {};
    }

    // The next STCP frame; STNC frames are passed over and counted.
    Exchange<Frame> read_frame(TcpFrameReader& reader, milliseconds timeout, std::string_view step) {
        // Serves frames left over from earlier reads before it touches the socket. One read may
        // complete several frames; the first STCP frame is returned and those behind it stay in
        // `reader.pending` for the next call, so dropping the reader between steps would lose
        // them.
        while (true) {
            while (!reader.pending.empty()) {
                Frame frame = std::move(reader.pending.front());
                reader.pending.pop_front();
                if (frame.tag == FrameTag::Stcp) return frame;
                // The count lives in the reader and carries on across calls, and the callers add
                // their own unwanted STCP frames to it. The 1001st ends the step as a time-out, so
                // a logger that keeps talking cannot hold the loop forever.
                if (++reader.ignored_frames > kMaxIgnoredFrames)
                    return std::unexpected(MychronClientError::timeout(step));
            }
            // Each wait gets the full time-out: it limits the silence, not the step.
            const auto step_deadline = mychron_socket::deadline_after(Clock::now(), timeout);
            std::error_code result;
            std::size_t got = 0;
            // Bytes already waiting are taken at once; only an empty socket is waited on.
            while (true) {
                got = socket_.read_some(asio::buffer(buffer_), result);
                // A wake-up that brings no bytes comes back here and waits again under the same
                // `step_deadline`, so it does not lengthen the wait.
                if (result != asio::error::would_block && result != asio::error::try_again) break;
                bool done = false;
                std::error_code waited;
                socket_.async_wait(asio::ip::tcp::socket::wait_read, [&](const std::error_code& ec) {
                    waited = ec;
                    done = true;
                });
                if (!mychron_socket::run_until(io_, done, bounded(step_deadline), [&] { cancel(); }))
                    return std::unexpected(timed_out(step_deadline, step));
                // A failed wait is handed on as if the read had failed, so both are reported in
                // one place below.
                if (waited) {
                    result = waited;
                    break;
                }
            }
            // The end of the stream gives this kind in every step, not only the inventory; the
            // drain in `setup_on` relies on it to see that the logger has closed.
            if (result == asio::error::eof || (!result && got == 0))
                return std::unexpected(MychronClientError::of(Kind::InventoryNotReceived));
            if (result) return std::unexpected(MychronClientError::from_io_error(result));
            auto frames = reader.decoder.push(std::span<const std::uint8_t>(buffer_.data(), got));
            if (!frames) return std::unexpected(MychronClientError{.kind = Kind::FrameCodec, .cause = frames.error()});
            for (auto& f : *frames) reader.pending.push_back(std::move(f));
        }
    }

    // Closes only the sending half: the logger sees the end of our commands while its own data can
    // still arrive.
    Exchange<void> shutdown_send() {
        std::error_code ec;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
        if (ec) return std::unexpected(MychronClientError::from_io_error(ec));
        return {};
    }

    // A pause that the overall deadline may cut short.
    void pause(milliseconds wait) {
        // Sleeps the thread itself and does no socket work. It cannot report an error, so the
        // caller has to look at `over_budget` afterwards.
        auto until = bounded(mychron_socket::deadline_after(Clock::now(), wait));
        std::this_thread::sleep_until(until);
        if (overall_ && Clock::now() >= *overall_) over_budget_ = true;
    }

    // May be called again, as the destructor does after an explicit close. Errors are dropped
    // because the connection is finished either way.
    void close() {
        std::error_code ignored;
        if (socket_.is_open()) socket_.close(ignored);
    }

private:
    // The earlier of the step's deadline and the overall one.
    Clock::time_point bounded(Clock::time_point step) const { return overall_ ? std::min(step, *overall_) : step; }

    MychronClientError timed_out(Clock::time_point step_deadline, std::string_view step) {
        // Tells which deadline ended the wait. With the step due in 5 s and the overall deadline
        // in 3 s, the flag is set; if both fall on the same instant, it counts as the step's own
        // time-out.
        if (overall_ && *overall_ < step_deadline) over_budget_ = true;
        return MychronClientError::timeout(step);
    }

    // Makes the outstanding operation complete with an error, so that its handler gets to run.
    void cancel() {
        std::error_code ignored;
        socket_.cancel(ignored);
    }

    // Must stay above `socket_`: members are built in this order and destroyed in reverse, and the
    // socket needs its context for its whole life.
    asio::io_context io_{1};
    asio::ip::tcp::socket socket_{io_};
    std::array<std::uint8_t, kReadBytes> buffer_{};
    std::optional<Clock::time_point> overall_;
    bool over_budget_ = false;
};

// The frames of one step as one write: the same bytes on the stream, but a small frame sent
// right behind another is not held back until the logger acknowledges the first.
std::vector<std::uint8_t> joined(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<std::uint8_t> out;
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
}

// Ends the exchange: none when the overall deadline has ended it.
template <class T>
std::optional<Exchange<T>> settle(const Link& link, Exchange<T> result) {
    // A result that did arrive is kept even when the deadline has passed meanwhile; only an error
    // gives way to none.
    if (!result && link.over_budget()) return std::nullopt;
    return result;
}

// Leaves the enclosing function with the step's error, whatever value type that function returns.
// A successful value is discarded, so a step whose frame matters is written out by hand. The
// do-while makes it one statement, usable as a loop body without braces.
#define VELMORA_STEP(link, expr)                                                   \
    do {                                                                           \
        auto velmora_step_ = (expr);                                               \
        if (!velmora_step_) return std::unexpected(std::move(velmora_step_).error()); \
    } while (0)

Exchange<std::vector<MychronInventoryRow>> inventory_on(Link& link, const logger_net::SocketAddress& address,
                                                        milliseconds timeout) {
    VELMORA_STEP(link, link.connect(address, timeout));
    VELMORA_STEP(link, link.write(handshake_frame()));
    TcpFrameReader reader = TcpFrameReader::with_max_payload(kInventoryPayloadLimit);
    // Any STCP frame counts as the answer to the handshake; its payload is not looked at.
    VELMORA_STEP(link, link.read_frame(reader, timeout, kHandshake));
    VELMORA_STEP(link, link.write(joined(inventory_request_frames())));
    while (true) {
        auto frame = link.read_frame(reader, timeout, kInventory);
        if (!frame) return std::unexpected(std::move(frame).error());
        // The logger may send other STCP frames first, so the listing is recognised by its header.
        // Once recognised, a parse error is final and no further frame is tried.
        if (is_inventory_payload(frame->payload)) return parse_inventory_payload(frame->payload);
        if (++reader.ignored_frames > kMaxIgnoredFrames) return std::unexpected(MychronClientError::timeout(kInventory));
    }
}

Exchange<void> setup_on(Link& link, const logger_net::SocketAddress& address, milliseconds timeout) {
    VELMORA_STEP(link, link.connect(address, timeout));
    VELMORA_STEP(link, link.write(handshake_frame()));
    TcpFrameReader reader = TcpFrameReader::make();
    VELMORA_STEP(link, link.read_frame(reader, timeout, kSetupHandshake));
    for (const auto& step : download_setup_steps()) {
        VELMORA_STEP(link, link.write(joined(step.frames)));
        // Waits for the number of answers the step names before sending the next one, without
        // looking at what they say.
        for (std::size_t i = 0; i < step.answers; ++i) VELMORA_STEP(link, link.read_frame(reader, timeout, kSetup));
    }
    // The logger may still be answering; what it sends now is passed over until it is quiet.
    while (true) {
        auto frame = link.read_frame(reader, kDrainWait, kDrain);
        if (!frame) {
            const auto& e = frame.error();
            // Two outcomes count as quiet: the drain's own time-out and the logger closing its
            // side. An overall deadline that ends the wait gives the same time-out, so
            // `over_budget` is asked as well before going on.
            const bool quiet = (e.kind == Kind::Timeout && e.detail == kDrain) || e.kind == Kind::InventoryNotReceived;
            if (!quiet || link.over_budget()) return std::unexpected(e);
            break;
        }
        if (++reader.ignored_frames > kMaxIgnoredFrames) return std::unexpected(MychronClientError::timeout(kDrain));
    }
    VELMORA_STEP(link, link.shutdown_send());
    link.pause(kPauseAfterSetup);
    link.close();
    // The pause may have used up the overall deadline. This error only carries the news out;
    // `download_file_within` sees the flag and answers none.
    if (link.over_budget()) return std::unexpected(MychronClientError::timeout(kDrain));
    return {};
}

Exchange<DownloadedFile> transfer_on(Link& link, const logger_net::SocketAddress& address, const std::string& path,
                                     std::uint64_t expected, milliseconds timeout, const DownloadProgress& progress,
                                     const std::atomic<bool>& stop) {
    VELMORA_STEP(link, link.connect(address, timeout));
    VELMORA_STEP(link, link.write(handshake_frame()));
    TcpFrameReader reader = TcpFrameReader::make();
    VELMORA_STEP(link, link.read_frame(reader, timeout, kHandshake));
    // Reports zero once the logger has answered the handshake, before the file is requested. An
    // empty `progress` is allowed.
    if (progress) progress(0, expected);
    auto request = file_request_frame(path);
    if (!request) return std::unexpected(request.error());
    VELMORA_STEP(link, link.write(joined({*request, *offset_request_frame(0)})));

    std::vector<std::uint8_t> file;
    // One allocation for the whole file; `download_file_within` has already held `expected` to
    // `kMaxDownloadBytes`.
    file.reserve(static_cast<std::size_t>(expected));
    // The logger is asked for one offset at a time, namely the number of bytes held so far. If
    // `expected` is 10000 and the answers add 4096, 4096 and 1808 bytes, the offsets asked for are
    // 0, 4096 and 8192.
    while (file.size() < expected) {
        // A wait already under way is not interrupted, so a stop may be noticed only after the
        // current read returns.
        if (stop.load()) return std::unexpected(MychronClientError::of(Kind::Stopped));
        auto frame = link.read_frame(reader, timeout, kTransfer);
        if (!frame) return std::unexpected(std::move(frame).error());
        // Three outcomes: an error ends the transfer, false means a frame that is not file data
        // and is passed over, and true means data for the current offset.
        auto wanted = is_file_data_payload(frame->payload, file.size(), expected);
        if (!wanted) return std::unexpected(wanted.error());
        if (!*wanted) {
            if (++reader.ignored_frames > kMaxIgnoredFrames)
                return std::unexpected(MychronClientError::timeout(kTransfer));
            continue;
        }
        // Each piece of data clears the count, so here the limit applies to the frames between two
        // pieces and not to the whole connection.
        reader.ignored_frames = 0;
        VELMORA_STEP(link, append_file_data(file, frame->payload, expected));
        if (progress) progress(file.size(), expected);
        // Leaves before another offset is requested, as one equal to `expected` would lie past the
        // last byte.
        if (file.size() >= expected) break;
        auto next = offset_request_frame(file.size());
        if (!next) return std::unexpected(next.error());
        VELMORA_STEP(link, link.write(*next));
    }
    // Runs on the complete file while the connection is still open; if it fails, the bytes are
    // dropped and the error is the answer.
    VELMORA_STEP(link, check_xrz_to_xrk(file));
    link.close();
    return DownloadedFile{path, std::move(file), expected};
}

#undef VELMORA_STEP

}  // namespace

std::optional<Exchange<std::vector<MychronInventoryRow>>> fetch_inventory_within(
    logger_net::SocketAddress address, milliseconds timeout, std::optional<SessionClock::time_point> overall) {
    Link link(overall);
    return settle(link, inventory_on(link, address, timeout));
}

Exchange<std::vector<MychronInventoryRow>> fetch_inventory(logger_net::Ipv4Address ip, milliseconds timeout) {
    // Taking the value is valid because none arises only from `over_budget`, which cannot be set
    // without an overall deadline.
    return *fetch_inventory_within(logger_net::SocketAddress::v4(ip, kLoggerPort), timeout, std::nullopt);
}

std::optional<Exchange<DownloadedFile>> download_file_within(logger_net::SocketAddress address,
                                                             const std::string& path, std::uint64_t expected,
                                                             milliseconds timeout, const DownloadProgress& progress,
                                                             const std::atomic<bool>& stop,
                                                             std::optional<SessionClock::time_point> overall) {
    // Refused before any connection is opened. The error is wrapped as an answer, since none is
    // kept for the overall deadline.
    if (expected == 0 || expected > kMaxDownloadBytes)
        return Exchange<DownloadedFile>(
            std::unexpected(MychronClientError{.kind = Kind::InvalidExpectedFileSize, .a = expected}));
    {
        // The scope ends this connection before the transfer opens its own, also when the set-up
        // fails.
        Link setup(overall);
        auto ready = setup_on(setup, address, timeout);
        if (!ready) {
            // The same rule as `settle`, written out because the set-up has no value and its error
            // must become that of a download.
            if (setup.over_budget()) return std::nullopt;
            return Exchange<DownloadedFile>(std::unexpected(ready.error()));
        }
    }
    // Gets the same `overall` as the set-up, so the time spent there is taken from what the
    // transfer has left.
    Link transfer(overall);
    return settle(transfer, transfer_on(transfer, address, path, expected, timeout, progress, stop));
}

Exchange<DownloadedFile> download_file(logger_net::SocketAddress address, const std::string& path,
                                       std::uint64_t expected, milliseconds timeout, const DownloadProgress& progress,
                                       const std::atomic<bool>& stop) {
    return *download_file_within(address, path, expected, timeout, progress, stop, std::nullopt);
}

}  // namespace velmora::mychron_client
