// One QUIC endpoint over one datagram socket: routes received packets to their connections by
// destination connection id, holds connection attempts until accepted or refused (within the
// waiting bounds), and sends what the connections write, segmented where packets are of one size.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/net/quic/config.h"
#include "core/net/quic/connection.h"
#include "core/net/socket/socket.h"

namespace velmora::net::quic {

inline constexpr std::size_t kMaxWaitingAttempts = 32;
inline constexpr std::size_t kAttemptBuffer = 16'384;
inline constexpr std::size_t kAllAttemptsBuffer = 262'144;
inline constexpr std::size_t kMaxSegments = 64;

inline constexpr Duration kHandshakeDeadline{30, 0};

struct HandshakeError {
    enum class Kind : uint8_t { TimedOut, ClockRegressed, Transport };
    Kind kind = Kind::TimedOut;
    std::string transport;  // the transport's error, for Transport
};

class Endpoint : public std::enable_shared_from_this<Endpoint> {
  public:
    using ConnId = uint64_t;

    Endpoint(std::shared_ptr<const QuicSetup> setup, std::shared_ptr<socket::DatagramSocket> socket,
             EndpointKeys keys, uint16_t payload_ceiling);

    // A dial pinned to `pin`; its first flight goes out with the next flush().
    std::expected<ConnId, std::string> dial(const SocketAddr& to, const crypto::Ed25519Public& pin);
    // Runs the endpoint on its Env: a receive loop over the socket and one timer at the earliest
    // connection expiry. Stops when the endpoint is released.
    void start();
    // The outcome of a dial: none while its handshake runs and its deadline (30 s on the Env
    // clock after the dial) has not passed. The deadline is looked at first, so a handshake that
    // finishes in the turn the deadline fires has timed out; a dial that ends other than in
    // success is removed from the endpoint.
    std::optional<std::expected<ConnId, HandshakeError>> dial_result(ConnId id);
    // Takes what the socket holds now, routes it, and sends what the connections write.
    void poll();
    // Runs due connection timers and sends what they produce.
    void flush();
    Instant next_expiry() const;

    std::size_t waiting() const { return attempts_.size(); }
    // The oldest waiting attempt becomes a connection (none when nothing waits).
    std::optional<ConnId> accept();
    // The oldest waiting attempt is refused with CONNECTION_REFUSED.
    void refuse();

    // Closes every connection with application code 0 and `reason`, refuses the waiting attempts
    // and every later one. Closed connections leave after their closing period on the Env clock,
    // also when the peer has vanished, so idle() follows within that bound.
    void close(std::string_view reason);
    bool idle() const { return conns_.empty(); }

    Connection* connection(ConnId id);
    std::size_t connections() const { return conns_.size(); }
    uint64_t refused() const { return refused_; }

  private:
    struct Attempt {
        SocketAddr from;
        std::vector<Bytes> packets;
        std::size_t bytes = 0;
        Bytes dcid;
    };
    ConnectionParams params(const SocketAddr& remote, bool dialler) const;
    void route(const SocketAddr& from, ByteView packet);
    void send_packets(const SocketAddr& to, std::vector<Bytes> packets);
    void index(ConnId id);
    void rearm();
    static asio::awaitable<void> receive_loop(std::weak_ptr<Endpoint> self,
                                              socket::DatagramSocket* socket);
    static asio::awaitable<void> timer(std::weak_ptr<Endpoint> self, env::EnvHandle env,
                                       Instant at);

    std::shared_ptr<const QuicSetup> setup_;
    std::shared_ptr<socket::DatagramSocket> socket_;
    EndpointKeys keys_;
    std::shared_ptr<const Secret<32>> reset_key_;
    uint16_t ceiling_;
    ConnId next_id_ = 1;
    std::map<ConnId, std::pair<std::unique_ptr<Connection>, SocketAddr>> conns_;
    std::map<Bytes, ConnId> by_cid_;
    std::deque<Attempt> attempts_;
    std::size_t attempt_bytes_ = 0;
    uint64_t refused_ = 0;
    struct Dial {
        Instant started;
        Instant deadline;
        bool fired = false;
    };
    std::map<ConnId, Dial> dials_;
    std::map<ConnId, Instant> leaving_;  // closed connections and when they go
    bool closed_ = false;
    bool started_ = false;
    Instant armed_ = Instant::max();
};

}  // namespace velmora::net::quic
