/*
 * Plays a logger over loopback with real sockets and threads. One thread accepts connections and
 * starts a serving thread for each, where converse() decodes frames and goes through handshake,
 * inventory, set-up and transfer. Tests supply files, listing and faults through FakeLogger; the
 * serving threads read them from the shared Impl and count what they see in the owner's atomics.
 * FakeDiscoveryResponder stands apart: its single thread waits for probes on the first socket and
 * sends each answer from a socket of its own.
 */
#include "support/fake_logger.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <thread>

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>

#include "base/le_bytes.hpp"
#include "logger/mychron_frame.hpp"

namespace velmora::test_support {
namespace {

using asio::ip::tcp;
using mychron_frame::Frame;
using mychron_frame::FrameTag;

// The rows built in listing() must keep to this column order.
constexpr const char* kHeader = "name,size,date,hour,nlap,nbest,best,track_name,test_dur,pilota,maxvel\n";

// Waits up to 20 ms for `fd` to become readable, so the serving threads see `stopping`.
bool readable(int fd) {
    // A timeout and a failed poll both count as not readable. A hang-up counts as readable, so the
    // read that follows meets the end of the connection.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 20) > 0;
}

// One frame serves as handshake reply, set-up answer, drain frame and unrelated frame alike.
ByteVec answer_frame() {
    const std::uint8_t payload[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    return Frame::encode(FrameTag::Stcp, payload);
}

}  // namespace

// `mutex` guards the files, their order, the listing text, the sockets and the threads. `chunk`
// and `faults` are read without it, so a test sets them before its client connects.
struct FakeLogger::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    std::mutex mutex;
    std::vector<std::shared_ptr<tcp::socket>> sockets;
    std::vector<std::thread> threads;
    std::map<std::string, ByteVec> files;  // by path
    std::vector<std::string> order;
    std::optional<std::string> csv;
    std::size_t chunk = 4096;
    FakeLoggerFaults faults;
    std::atomic<bool> stopping{false};
    FakeLogger* owner = nullptr;

    std::string listing() {
        std::lock_guard lock(mutex);
        if (csv) return *csv;
        std::string out = kHeader;
        for (const auto& name : order) {
            // An announced size replaces the real one in every row, while the transfer still
            // serves the real bytes.
            const auto size = faults.announced_size.value_or(files["1:/mem/" + name].size());
            out += name + "," + std::to_string(size) + ",01/02/2025,10:11:12,5,3,61234,North Loop,300000,Driver B,112.5\n";
        }
        return out;
    }

    static bool send(tcp::socket& s, std::span<const std::uint8_t> bytes) {
        std::error_code ec;
        asio::write(s, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }

    // The connection ends with the conversation: the client sees the close at once.
    void serve(std::shared_ptr<tcp::socket> socket) {
        // `sockets` keeps a reference to the socket until the logger is destroyed, so letting go
        // of this one would not close the connection; the shutdown does.
        converse(*socket);
        ::shutdown(socket->native_handle(), SHUT_RDWR);
    }

    // Runs one connection until the client closes, a fault ends it or the logger stops. What a
    // frame means depends on its tag, its payload size and what came before, and that state is
    // local, so each connection starts with a handshake of its own.
    void converse(tcp::socket& s) {
        mychron_frame::FrameDecoder decoder(mychron_frame::kMaxPayloadLimit);
        std::vector<std::uint8_t> buf(65536);
        bool handshake = false, inventory_asked = false;
        std::size_t pending_answers = 0, setup_steps = 0, chunks = 0;
        ByteVec file;
        while (!stopping.load()) {
            if (!readable(s.native_handle())) continue;
            std::error_code ec;
            const std::size_t n = s.read_some(asio::buffer(buf), ec);
            if (ec || n == 0) return;
            // A read may end in the middle of a frame or hold several, which is why one decoder
            // lives as long as the connection.
            auto frames = decoder.push(std::span<const std::uint8_t>(buf.data(), n));
            if (!frames) return;
            for (const Frame& f : *frames) {
                // Handshake and offset request are both STCP frames of 8 bytes: the first one on a
                // connection is the handshake, and the flag sends later ones to the last branch.
                if (f.tag == FrameTag::Stcp && f.payload.size() == 8 && !handshake) {
                    handshake = true;
                    if (faults.silent_handshake) continue;
                    if (faults.garbage_after_handshake) {
                        const std::string junk = "this is not a frame at all....";
                        send(s, std::span(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
                        continue;
                    }
                    if (!send(s, answer_frame())) return;
                } else if (f.tag == FrameTag::Stnc && f.payload.size() == 64) {
                    // The command code sits at byte 8 of the payload, the path of a file request
                    // at byte 32. The path may fill its 32 bytes without a NUL, hence strnlen.
                    const std::uint32_t code = le_bytes::load_u32(f.payload.data() + 8);
                    if (code == 0x00020024) inventory_asked = true;
                    else if (code == 0x00020051) {
                        // This command is answered at once with two frames and is a set-up step in
                        // itself. Codes not named here are answered only after the 4-byte STCP
                        // frame that follows them, with three frames.
                        for (int i = 0; i < 2; ++i) send(s, answer_frame());
                        if (!after_setup_step(s, ++setup_steps)) return;
                    } else if (code == 0x00040002) {
                        owner->file_requests_++;
                        const char* p = reinterpret_cast<const char*>(f.payload.data() + 32);
                        const std::string path(p, strnlen(p, 32));
                        std::lock_guard lock(mutex);
                        // The connection works on a copy, so the transfer needs no lock. An
                        // unknown path gives an empty file, for which no offset request is
                        // answered.
                        file = files.count(path) ? files[path] : ByteVec{};
                    } else {
                        pending_answers = 3;
                    }
                } else if (f.tag == FrameTag::Stcp && f.payload.size() == 4) {
                    // The 4-byte frame tells the logger to go on; the STNC frame before it decides
                    // whether the inventory or the set-up answers follow.
                    if (inventory_asked) {
                        inventory_asked = false;
                        if (!send_inventory(s)) return;
                    } else if (pending_answers > 0) {
                        for (std::size_t i = 0; i < pending_answers; ++i) send(s, answer_frame());
                        pending_answers = 0;
                        if (!after_setup_step(s, ++setup_steps)) return;
                    }
                } else if (f.tag == FrameTag::Stcp && f.payload.size() == 8) {
                    // Counted before the faults apply, so requests left unanswered show in
                    // offset_requests() too.
                    owner->offset_requests_++;
                    const std::uint64_t offset = le_bytes::load_u64(f.payload.data());
                    // `chunks` is the number already sent on this connection: with a limit of 2,
                    // two chunks go out and the third request is the first to stall.
                    if (faults.stall_after_chunks && chunks >= *faults.stall_after_chunks) continue;
                    if (faults.close_after_chunks && chunks >= *faults.close_after_chunks) return;
                    // An offset at or past the end gets no answer. The check also keeps the
                    // subtraction in chunk_frame() from wrapping round.
                    if (offset >= file.size()) continue;
                    if (faults.chunk_pause.count() > 0) std::this_thread::sleep_for(faults.chunk_pause);
                    if (offset > 0)
                        for (std::size_t i = 0; i < faults.stale_chunks; ++i) send(s, chunk_frame(file, 0));
                    const ByteVec frame = chunk_frame(file, offset);
                    // Counted from 0: a value of 1 sends the first chunk whole and half of the
                    // second frame.
                    if (faults.cut_frame_at_chunk && chunks == *faults.cut_frame_at_chunk) {
                        send(s, std::span(frame.data(), frame.size() / 2));
                        return;
                    }
                    if (!send(s, frame)) return;
                    ++chunks;
                }
            }
        }
    }

    // Needs an offset below the file's size. The payload is the offset in 4 bytes, then the data:
    // for a file of 10,000 bytes in chunks of 4096, offset 8192 gives the last 1808 bytes.
    ByteVec chunk_frame(const ByteVec& file, std::uint64_t offset) const {
        const std::size_t end = std::min<std::size_t>(file.size(), static_cast<std::size_t>(offset) + chunk);
        ByteWriter w;
        w.u32(static_cast<std::uint32_t>(offset));
        w.bytes(std::span(file.data() + offset, end - static_cast<std::size_t>(offset)));
        return Frame::encode(FrameTag::Stcp, w.take());
    }

    bool send_inventory(tcp::socket& s) {
        for (std::size_t i = 0; i < faults.stnc_before_inventory; ++i) {
            std::vector<std::uint8_t> block(64, 0);
            if (!send(s, Frame::encode(FrameTag::Stnc, block))) return false;
        }
        // True although no inventory goes out: the connection stays open and the client is left
        // waiting.
        if (faults.stnc_only) return true;
        for (std::size_t i = 0; i < faults.unrelated_before_inventory; ++i)
            if (!send(s, answer_frame())) return false;
        const std::string csv = listing();
        ByteWriter payload;
        // Four zero bytes come first, the same form as a file chunk at offset 0.
        payload.u32(0).text(csv);
        const ByteVec frame = Frame::encode(FrameTag::Stcp, payload.take());
        if (faults.inventory_piece_bytes == 0) return send(s, frame);
        // The last piece may be shorter: a frame of 100 bytes in pieces of 40 goes out as 40, 40
        // and 20.
        for (std::size_t at = 0; at < frame.size(); at += faults.inventory_piece_bytes) {
            const std::size_t n = std::min(faults.inventory_piece_bytes, frame.size() - at);
            if (!send(s, std::span(frame.data() + at, n))) return false;
            std::this_thread::sleep_for(faults.inventory_piece_pause);
        }
        return true;
    }

    // False when the connection is to end here.
    bool after_setup_step(tcp::socket& s, std::size_t step) {
        // The sixth step is treated as the last of the set-up; the faults below apply only there.
        if (step != 6) return true;
        for (std::size_t i = 0; i < faults.drain_frames; ++i) send(s, answer_frame());
        // Goes on until the logger stops or a send fails because the client has gone.
        if (faults.drain_forever) {
            while (!stopping.load() && send(s, answer_frame())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return false;
        }
        return !faults.close_after_setup;
    }
};

FakeLogger::FakeLogger() : impl_(std::make_unique<Impl>()) {
    // Set before the accept thread starts, since the serving threads count through it.
    impl_->owner = this;
    // Port 0 lets the system choose a free port, which tcp_port() reads back, so several loggers
    // can run side by side. The acceptor listens before the constructor returns, so a client may
    // connect at once.
    const tcp::endpoint local(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(local.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(local);
    impl_->acceptor.listen();
    impl_->accept_thread = std::thread([this] {
        while (!impl_->stopping.load()) {
            if (!readable(impl_->acceptor.native_handle())) continue;
            auto socket = std::make_shared<tcp::socket>(impl_->io);
            std::error_code ec;
            impl_->acceptor.accept(*socket, ec);
            if (ec || impl_->stopping.load()) return;
            connections_++;
            // Small frames go out without waiting to be joined with later ones.
            socket->set_option(tcp::no_delay(true), ec);
            std::lock_guard lock(impl_->mutex);
            impl_->sockets.push_back(socket);
            impl_->threads.emplace_back([this, socket] { impl_->serve(socket); });
        }
    });
}

// The order matters. Joining the accept thread first means that no socket or thread can be added
// afterwards. The shutdowns then free serving threads that are blocked in a read or write. The
// threads are joined outside the lock, because one of them may still need the mutex to finish a
// listing or a file request.
FakeLogger::~FakeLogger() {
    impl_->stopping.store(true);
    impl_->accept_thread.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& s : impl_->sockets) ::shutdown(s->native_handle(), SHUT_RDWR);
        threads = std::move(impl_->threads);
    }
    for (auto& t : threads) t.join();
}

std::uint16_t FakeLogger::tcp_port() const { return impl_->acceptor.local_endpoint().port(); }

// Giving a name twice replaces its bytes but lists it twice.
FakeLogger& FakeLogger::file(const std::string& name, ByteVec bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->files["1:/mem/" + name] = std::move(bytes);
    impl_->order.push_back(name);
    return *this;
}

FakeLogger& FakeLogger::listing(std::string csv) {
    std::lock_guard lock(impl_->mutex);
    impl_->csv = std::move(csv);
    return *this;
}

FakeLogger& FakeLogger::chunk_bytes(std::size_t n) {
    impl_->chunk = n;
    return *this;
}

FakeLoggerFaults& FakeLogger::faults() { return impl_->faults; }

// The fields add up to 4 + 92 + 4 + 48 + 64 + 24 = 236 bytes, with the serial at byte 96 and the
// name at byte 148, cut at 64 bytes.
ByteVec discovery_answer(std::uint32_t serial, const std::string& name) {
    ByteWriter w;
    w.u32(236).field("", 92).u32(serial).field("", 48).field(name, 64).field("", 24);
    return w.take();
}

struct FakeDiscoveryResponder::Impl {
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::udp::socket>> sockets;
    std::vector<ByteVec> answers;
    std::thread thread;
    std::atomic<bool> stopping{false};
};

FakeDiscoveryResponder::FakeDiscoveryResponder(std::vector<ByteVec> answers, std::uint8_t first_octet)
    : impl_(std::make_unique<Impl>()) {
    impl_->answers = std::move(answers);
    // At least one socket is opened, so a responder without answers still has a port and counts
    // probes while staying silent.
    for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->answers.size()); ++i) {
        auto s = std::make_unique<asio::ip::udp::socket>(impl_->io);
        const asio::ip::address_v4 ip(asio::ip::address_v4::bytes_type{
            127, 0, 0, static_cast<unsigned char>(first_octet + i)});
        s->open(asio::ip::udp::v4());
        s->bind({ip, 0});
        impl_->sockets.push_back(std::move(s));
    }
    impl_->thread = std::thread([this] {
        std::vector<std::uint8_t> buf(2048);
        while (!impl_->stopping.load()) {
            if (!readable(impl_->sockets[0]->native_handle())) continue;
            asio::ip::udp::endpoint from;
            std::error_code ec;
            const std::size_t n = impl_->sockets[0]->receive_from(asio::buffer(buf), from, 0, ec);
            if (ec) continue;
            // The datagram must match the probe text exactly; others are neither counted nor
            // answered.
            if (std::string_view(reinterpret_cast<const char*>(buf.data()), n) != "aim-ka") continue;
            // Counted before the answers leave, so a prober that has received one finds its probe
            // in probes().
            probes_++;
            for (std::size_t i = 0; i < impl_->answers.size(); ++i)
                impl_->sockets[i]->send_to(asio::buffer(impl_->answers[i]), from, 0, ec);
        }
    });
}

FakeDiscoveryResponder::~FakeDiscoveryResponder() {
    // The thread looks at this flag between waits of at most 20 ms, so the join needs nothing to
    // wake it.
    impl_->stopping.store(true);
    impl_->thread.join();
}

std::uint16_t FakeDiscoveryResponder::port() const { return impl_->sockets[0]->local_endpoint().port(); }

}  // namespace velmora::test_support
