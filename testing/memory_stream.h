// In-memory streams and connections for tests: what one end writes the other reads, delivered in
// chunks of a chosen size, with failures injected on demand.
#pragma once

#include <asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.h"
#include "core/net/frames/stream.h"

namespace velmora::testing {

using net::frames::PeerConnection;
using net::frames::StreamPair;

// One direction of a memory stream, shared by its writing and its reading end.
class MemoryPipe {
  public:
    // Reads return at most this many bytes (1 delivers byte by byte).
    void set_chunk(std::size_t n) { chunk_ = n == 0 ? 1 : n; }
    // Every later read fails with `text` (after nothing more is delivered).
    void fail_reads(std::string text);
    // Every later write fails with `text`.
    void fail_writes(std::string text) { write_error_ = std::move(text); }
    // The code the reading end stopped the stream with, if it did.
    std::optional<uint64_t> stop_code() const { return stop_code_; }
    std::size_t buffered() const { return buf_.size(); }
    bool finished() const { return finished_; }
    // Largest `max` a reader has asked for.
    std::size_t largest_read() const { return largest_read_; }

    // Used by the two ends.
    MemoryPipe();
    void ring();
    std::deque<uint8_t> buf_;
    bool finished_ = false;
    std::optional<std::string> read_error_;
    std::optional<std::string> write_error_;
    std::optional<uint64_t> stop_code_;
    std::size_t chunk_ = 65'536;
    std::size_t largest_read_ = 0;
    // Rung on every change a waiting reader must see.
    std::pair<Sender<std::monostate>, Receiver<std::monostate>> bell_;
};

struct MemoryStream {
    StreamPair a;  // writes into a_to_b, reads from b_to_a
    StreamPair b;
    std::shared_ptr<MemoryPipe> a_to_b;
    std::shared_ptr<MemoryPipe> b_to_a;
};
MemoryStream make_memory_stream();

// Two ends of one connection: streams opened on one are accepted on the other.
std::pair<std::shared_ptr<PeerConnection>, std::shared_ptr<PeerConnection>> make_memory_connection(
    wire::WireRev rev);

}  // namespace velmora::testing
