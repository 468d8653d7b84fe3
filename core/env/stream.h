// Byte streams the environment hands out: TLS to a relay, plain TCP on loopback, and the
// in-memory pairs of the test environment.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/env/io_error.h"

namespace velmora::env {

class EnvStream {
  public:
    virtual ~EnvStream() = default;
    // Up to `max` bytes (at least one); an empty result is the end of the stream.
    virtual asio::awaitable<IoResult<Bytes>> read_some(std::size_t max) = 0;
    // Writes a prefix of `data`; the count written (at least one unless data is empty).
    virtual asio::awaitable<IoResult<std::size_t>> write_some(Bytes data) = 0;
    virtual asio::awaitable<IoResult<std::size_t>> write_vectored(std::vector<Bytes> parts) = 0;
    virtual asio::awaitable<IoResult<void>> flush() = 0;
    // Ends the sending direction (an orderly TLS close on a TLS stream).
    virtual asio::awaitable<IoResult<void>> shutdown() = 0;
    virtual bool is_write_vectored() const { return true; }

    // Writes every byte of `data`.
    asio::awaitable<IoResult<void>> write_all(Bytes data);
    // Exactly n bytes; an early end of stream is an unexpected-end-of-file error.
    asio::awaitable<IoResult<Bytes>> read_exact(std::size_t n);
};

class LoopbackAcceptor {
  public:
    virtual ~LoopbackAcceptor() = default;
    // The next connection (IPv4 first when both wait); the caller's address is not reported.
    virtual asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> accept() = 0;
};

class LoopbackListener {
  public:
    virtual ~LoopbackListener() = default;
    virtual uint16_t port() const = 0;
    virtual std::unique_ptr<LoopbackAcceptor> acceptor() = 0;
};

// Two connected in-memory streams: what one writes, the other reads. Shutting one down (or
// releasing it) ends the other's reading after the queued bytes.
std::pair<std::unique_ptr<EnvStream>, std::unique_ptr<EnvStream>> make_memory_stream_pair();

}  // namespace velmora::env
