// The halves of one bidirectional peer stream and the connection that opens them, as the frame
// layer uses them. The QUIC connection layer implements them; testing/memory_stream.h has an
// in-memory pair for tests.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "wire/frame.h"

namespace velmora::net::frames {

// A stream failure in the stream's own words ("stopped by the peer with code 3", "connection
// lost", ...).
struct StreamError {
    std::string text;
};
template <class T>
using StreamResult = std::expected<T, StreamError>;

class SendHalf {
  public:
    virtual ~SendHalf() = default;
    // Writes a prefix of `data`: the count written, at least one unless data is empty.
    virtual asio::awaitable<StreamResult<std::size_t>> write_some(Bytes data) = 0;
    // Ends the sending direction; the peer reads the end of the stream after the written bytes.
    virtual asio::awaitable<StreamResult<void>> finish() = 0;
};

class RecvHalf {
  public:
    virtual ~RecvHalf() = default;
    // Up to `max` bytes, at least one; an empty result is the end of the stream. Cancellable.
    virtual asio::awaitable<StreamResult<Bytes>> read_some(std::size_t max) = 0;
    // Tells the peer to stop sending, with an application error code.
    virtual void stop(uint64_t code) = 0;
};

struct StreamPair {
    std::shared_ptr<SendHalf> send;
    std::shared_ptr<RecvHalf> recv;
};

class PeerConnection {
  public:
    virtual ~PeerConnection() = default;
    // Opens a bidirectional stream.
    virtual asio::awaitable<StreamResult<StreamPair>> open_stream() = 0;
    virtual asio::awaitable<StreamResult<StreamPair>> accept_stream() = 0;
    // The revision agreed for this connection.
    virtual wire::WireRev wire_rev() const = 0;
};

}  // namespace velmora::net::frames
