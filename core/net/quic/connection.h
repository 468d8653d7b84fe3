// One QUIC connection over ngtcp2 with TLS 1.3 on raw Ed25519 keys (GnuTLS): the state machine
// that an endpoint feeds with received packets and Env time and drains of packets to send.
// Nothing here owns a socket or a timer; the endpoint does.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"
#include "core/env/env_rng.h"
#include "core/net/quic/config.h"

namespace velmora::net::quic {

// The 18-byte exporter label of a connection binding.
inline constexpr std::string_view kBindingLabel = "velmora connection";

// A raw socket address as the transport sees it (family, address and port).
struct PathAddr {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// Settings of our own TLS set-up that only tests change, to play hostile clients: each field
// differs from the normal set-up in one way.
struct TlsTweaks {
    bool present_key = true;
    std::optional<std::vector<std::string>> alpn;  // none: the 35 names
    std::optional<std::string> priority;           // none: TLS 1.3, Ed25519, raw keys
    // A key shown in the handshake that differs from the one signing with (both from seeds).
    std::optional<TransportIdentityHandle> shown_identity;
};

struct ConnectionParams {
    std::shared_ptr<const QuicSetup> setup;
    std::shared_ptr<const TransportConfig> transport;
    std::shared_ptr<env::EnvRng> cid_random;   // the endpoint's own connection ids
    std::shared_ptr<env::EnvRng> dcid_random;  // dials only: the initial destination id
    std::shared_ptr<const Secret<32>> reset_key;
    uint16_t payload_ceiling = kUdpPayloadCeilingV6;
    PathAddr local;
    PathAddr remote;
    TlsTweaks tweaks;
};

class Connection {
  public:
    struct Impl;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A dial pinned to `pin`; the first flight is ready to write.
    static std::expected<std::unique_ptr<Connection>, std::string> dial(
        ConnectionParams p, const crypto::Ed25519Public& pin, Instant now);
    // The server side of an arrival whose first packet is `initial`; feed it with read().
    static std::expected<std::unique_ptr<Connection>, std::string> accept(ConnectionParams p,
                                                                          ByteView initial);

    // The destination connection ids that reach this connection (grows as ids are issued).
    const std::vector<Bytes>& local_ids() const;

    // One received datagram. False when the connection failed on it (see error()).
    bool read(ByteView packet, Instant now);
    // Packets to send now, each at most the payload ceiling.
    std::vector<Bytes> write(Instant now);
    // When handle_expiry must run next (Instant::max() for never).
    Instant expiry() const;
    bool handle_expiry(Instant now);
    // Application close with `code` and the reason bytes; the close packet goes out with write().
    void close(uint64_t code, std::string_view reason, Instant now);

    // Authenticated both ways: a dial at handshake-confirmed, an accepted connection at the
    // server's handshake-completed (the client's own completion comes before the server has
    // checked the client's key).
    bool authenticated() const;
    // The largest UDP payload this connection sends.
    uint16_t payload_ceiling() const;
    // How long a closed connection lingers to answer or absorb the peer's last packets: 3 × PTO.
    Duration closing_period() const;
    bool failed() const;
    const std::string& error() const;
    // The peer's presented entries, the negotiated protocol name and the exporter binding.
    std::vector<Bytes> presented_certificates() const;
    std::optional<std::string> alpn() const;
    std::optional<ByteArray<32>> export_connection_binding() const;

    // DATAGRAM frames. Each queue holds at most the transport's datagram buffer (76,800 bytes);
    // a new datagram displaces the oldest unsent or unread ones.
    void send_datagram(Bytes d);
    std::optional<Bytes> read_datagram();

    // Streams: the data is kept until the peer acknowledges it.
    std::optional<int64_t> open_bi();
    void send_stream(int64_t stream, Bytes data, bool fin);
    // Everything received on `stream` so far, consumed (credit goes back to the peer).
    Bytes take_stream(int64_t stream);
    bool stream_finished(int64_t stream) const;
    std::vector<int64_t> remote_streams() const;

  private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

uint64_t to_ngtcp2_ts(Instant t);

}  // namespace velmora::net::quic
