// The layer under our WebSocket stream that writes our Close frame itself, so
// that the stream goes on reading until the peer's Close.
//
// Beast's own close (`async_close`) takes the reading over once its Close has
// gone out and drops every message that arrives before the peer's Close. A
// reply the server sent before it saw our Close would be lost with them, and
// its call would end as if the connection had failed. Through this layer our
// Close goes out between two frames on the wire (never inside one, after
// every frame already begun or written), while the stream keeps reading as on
// an open connection: messages still arrive, and the peer's Close ends the
// read. The stream then answers that Close with one of its own, and may
// answer a ping; nothing is written after our Close, so this layer reports
// those frames written and leaves them out.
//
// Only the stream's own operations and `send_close` use the layer, all on the
// connection's I/O thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace sdk_core::transport {

// Follows the frames we write, byte by byte of their headers: whether the
// bytes written so far end between two frames, and whether a Close frame has
// been written whole.
class FrameCursor {
public:
    bool at_boundary() const noexcept { return header_have_ == 0 && payload_left_ == 0; }

    // Steps over the first `n` bytes of `buffers`; true when a Close frame
    // ended within them.
    template <class Buffers> bool advance(const Buffers& buffers, std::size_t n) {
        bool close_ended = false;
        for (auto it = boost::asio::buffer_sequence_begin(buffers), end = boost::asio::buffer_sequence_end(buffers);
             n > 0 && it != end; ++it) {
            const boost::asio::const_buffer b(*it);
            const auto* p = static_cast<const unsigned char*>(b.data());
            std::size_t left = std::min(b.size(), n);
            n -= left;
            while (left > 0) {
                if (payload_left_ > 0) {
                    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(payload_left_, left));
                    payload_left_ -= step;
                    p += step;
                    left -= step;
                    if (payload_left_ == 0 && is_close_) close_ended = true;
                    continue;
                }
                header_[header_have_++] = *p++;
                --left;
                if (header_have_ < header_size()) continue;
                payload_left_ = payload_length();
                is_close_ = (header_[0] & 0x0f) == kCloseOpcode;
                header_have_ = 0;
                if (payload_left_ == 0 && is_close_) close_ended = true;
            }
        }
        return close_ended;
    }

    static constexpr unsigned char kCloseOpcode = 0x8;

private:
    // Known once the first two bytes are in.
    std::size_t header_size() const noexcept {
        if (header_have_ < 2) return 2;
        std::size_t size = 2 + ((header_[1] & 0x80) != 0 ? 4 : 0);
        const unsigned len7 = header_[1] & 0x7f;
        if (len7 == 126) size += 2;
        else if (len7 == 127) size += 8;
        return size;
    }
    std::uint64_t payload_length() const noexcept {
        const unsigned len7 = header_[1] & 0x7f;
        if (len7 < 126) return len7;
        const std::size_t bytes = len7 == 126 ? 2 : 8;
        std::uint64_t length = 0;
        for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
        return length;
    }

    std::array<unsigned char, 14> header_{};
    std::size_t header_have_ = 0;
    std::uint64_t payload_left_ = 0;
    bool is_close_ = false;
};

template <class Next>
class CloseLayer {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args> explicit CloseLayer(Args&&... args) : next_(std::forward<Args>(args)...) {}

    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }
    executor_type get_executor() noexcept { return next_.get_executor(); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token)
        -> decltype(std::declval<Next&>().async_read_some(buffers, std::forward<Token>(token))) {
        return next_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <class Buffers, class Token>
    typename boost::asio::async_result<std::decay_t<Token>, void(boost::beast::error_code, std::size_t)>::return_type
    async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            WriteOp<Buffers>{*this, buffers}, token, next_.get_executor());
    }

    // From now on what is written is WebSocket frames (before: the opening
    // handshake).
    void frames_begin() noexcept { framing_ = true; }

    // Writes our Close frame (without a code) once the frame being written,
    // if any, is whole; nothing goes out after it. Does nothing when a Close
    // has gone out or is due already. `masking_key` masks its (empty)
    // payload; `keep` is held until the frame is written.
    template <class Keep> void send_close(std::array<unsigned char, 4> masking_key, Keep keep) {
        if (close_sent_ || close_due_) return;
        close_frame_ = {static_cast<unsigned char>(0x80 | FrameCursor::kCloseOpcode), 0x80, masking_key[0],
                        masking_key[1], masking_key[2], masking_key[3]};
        if (writing_ || !cursor_.at_boundary()) {
            close_due_ = true;
            return;
        }
        close_sent_ = true;
        boost::asio::async_write(next_, boost::asio::buffer(close_frame_),
                                 [keep = std::move(keep)](boost::beast::error_code, std::size_t) {});
    }

    // Whether a Close has gone out: ours, or the stream's own.
    bool close_sent() const noexcept { return close_sent_; }

private:
    // One write of the stream: passed on (and followed) while no Close has
    // gone out, reported written and left out after one. When it completes
    // a frame and our Close is due, the Close goes out before the stream
    // hears of the write, so that no frame of the stream's can come between.
    template <class Buffers> struct WriteOp {
        CloseLayer& layer;
        Buffers buffers;
        enum class Step { Start, Written, AfterClose } step = Step::Start;
        boost::beast::error_code result{};
        std::size_t written = 0;

        template <class Self> void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
            switch (step) {
                case Step::Start:
                    if (layer.close_sent_) {
                        // Never completed within the call that started it.
                        result = {};
                        written = boost::asio::buffer_size(buffers);
                        step = Step::AfterClose;
                        return boost::asio::post(layer.next_.get_executor(), std::move(self));
                    }
                    step = Step::Written;
                    layer.writing_ = true;
                    return layer.next_.async_write_some(buffers, std::move(self));
                case Step::Written:
                    layer.writing_ = false;
                    if (layer.framing_ && layer.cursor_.advance(buffers, n)) {
                        // The stream's own Close (after the peer's, or after a
                        // broken frame): ours is not wanted any more.
                        layer.close_sent_ = true;
                        layer.close_due_ = false;
                    }
                    if (!ec && layer.close_due_ && layer.cursor_.at_boundary()) {
                        result = ec;
                        written = n;
                        step = Step::AfterClose;
                        layer.close_due_ = false;
                        layer.close_sent_ = true;
                        return boost::asio::async_write(layer.next_, boost::asio::buffer(layer.close_frame_),
                                                        std::move(self));
                    }
                    return self.complete(ec, n);
                case Step::AfterClose:
                    // How our Close fared shows on the reading side.
                    return self.complete(result, written);
            }
        }
    };

    Next next_;
    FrameCursor cursor_;
    std::array<unsigned char, 6> close_frame_{};
    bool framing_ = false;
    bool writing_ = false;
    bool close_due_ = false;
    bool close_sent_ = false;
};

// The stream's end after the closing handshake is that of the layer below.
template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, CloseLayer<Next>& layer, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, layer.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
void teardown(boost::beast::role_type role, CloseLayer<Next>& layer, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, layer.next_layer(), ec);
}

}  // namespace sdk_core::transport
