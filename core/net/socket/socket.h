// The node's datagram socket of one address family, handed to the QUIC transport as its socket:
// the transport never opens one of its own. Physical transmits go to the environment's UDP
// socket whole (segmentation intact); transmits to a route alias are cut, wrapped in the 9-byte
// forwarded form, paced by their grant and sent to the forwarder. On receive, aggregates are
// walked datagram by datagram by one cursor and sorted by first byte: QUIC packets to the
// transport, relay datagrams to the rendezvous client, forwarded datagrams back to their alias
// (or onward, for a transit grant). Datagram paths never queue or retry: what they drop they
// count and report as success, because QUIC recovers lost packets and a send error would kill a
// connection.
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.h"
#include "core/env/udp.h"
#include "core/net/socket/authority.h"
#include "core/net/socket/errors.h"

namespace velmora::net::socket {

// ---- the forwarded form and the first-byte kinds ----

inline constexpr uint8_t kForwardedLead = 0x30;
inline constexpr std::size_t kForwardedHeader = 9;
inline constexpr std::size_t kMaxForwardedPayload = 65'518;
inline constexpr std::size_t kMaxRelayDatagram = 1'200;
inline constexpr std::size_t kRelayQueue = 32;
inline constexpr std::size_t kInjectedQueue = 32;
inline constexpr std::size_t kRecvSegmentBudget = 32;
inline constexpr std::size_t kRecvByteBudget = 262'144;
inline constexpr std::size_t kRecvFetchBudget = 2;

enum class DatagramKind : uint8_t { Empty, Relay, Forwarded, Quic, Stray };
struct ClassifiedDatagram {
    DatagramKind kind = DatagramKind::Empty;
    uint64_t token = 0;  // Forwarded
    ByteView payload;    // Forwarded: bytes 9 to the end
};
ClassifiedDatagram datagram_kind(ByteView datagram);
// Writes 0x30, the token least significant byte first, and the payload; `out` holds 9 + payload.
void wrap_forwarded(uint64_t token, ByteView payload, std::span<uint8_t> out);

// The largest UDP payload of a family: 65,507 under an IPv4 header, 65,527 under IPv6.
std::size_t family_payload_limit(bool v4);

// ---- drop counters ----

enum class Drop : uint8_t {
    empty_lead,
    stray_lead,
    forward_no_route,
    forward_foreign_source,
    forward_paced,
    forward_empty,
    relay_queue_full,
    relay_queue_closed,
    oversize,
    send_would_block,
    forward_too_large,
    transit_send_failed,
    bad_source,
    bad_destination,
    bad_aggregate,
    slot_too_small,
    gate_refused_destination,
    gate_refused_source,
};
inline constexpr std::size_t kDropCounters = 18;
std::string_view drop_name(Drop d);

// ---- what the socket hands on ----

struct RelayMessage {
    SocketAddr source;
    Bytes datagram;
    std::optional<env::IpAddr> dst_ip;
    std::optional<uint8_t> ecn;
};

struct RecvPoll {
    enum class Kind : uint8_t {
        Count,       // `count` slots filled
        WouldBlock,  // nothing to take: await async_wait_readable()
        Yield,       // the call's budget is spent: let others run, then call again at once
    };
    Kind kind = Kind::WouldBlock;
    std::size_t count = 0;
    friend bool operator==(const RecvPoll&, const RecvPoll&) = default;
};

// The datagram socket the QUIC transport drives: the node's socket over UDP here, and later the
// Bluetooth socket.
class DatagramSocket {
  public:
    virtual ~DatagramSocket() = default;
    virtual asio::awaitable<env::IoResult<void>> writable() = 0;
    virtual env::IoResult<void> try_send(env::Transmit t) = 0;
    // Fills pairs of output slot and metadata (only the first min of both counts are used); every
    // metadata slot describes exactly one datagram (length = stride).
    virtual env::IoResult<RecvPoll> try_recv(std::span<const std::span<uint8_t>> slots,
                                             std::span<env::RecvMeta> meta) = 0;
    // Completes when the physical socket is readable or a datagram was injected; may wake
    // spuriously.
    virtual asio::awaitable<void> async_wait_readable() = 0;
    virtual SocketAddr local_addr() = 0;
    virtual std::size_t max_tx_segments() = 0;
    virtual std::size_t max_rx_segments() = 0;
    virtual bool may_fragment() = 0;
};

struct ReceiveCursor {
    struct Aggregate {
        SocketAddr source;
        std::size_t len = 0;
        std::size_t stride = 0;
        std::optional<uint8_t> ecn;
        std::optional<env::IpAddr> dst_ip;
    };
    std::optional<Aggregate> aggregate;
    // The source to report, or the drop reason (0 unusable source, 1 unusable destination).
    std::variant<SocketAddr, uint8_t> verdict = uint8_t{0};
    std::size_t offset = 0;
    Bytes buffer;
    std::size_t segments = 1;
    std::optional<env::IoError> stored_error;
};

class VelmoraSocket final : public DatagramSocket,
                            public std::enable_shared_from_this<VelmoraSocket> {
  public:
    VelmoraSocket(SocketAddr binding, std::shared_ptr<env::EnvUdp> physical,
                  std::shared_ptr<RouteAuthority> authority, Sender<RelayMessage> relay_datagrams,
                  Bytes receive_buffer, std::size_t segments);

    asio::awaitable<env::IoResult<void>> writable() override;
    env::IoResult<void> try_send(env::Transmit t) override;
    env::IoResult<RecvPoll> try_recv(std::span<const std::span<uint8_t>> slots,
                                     std::span<env::RecvMeta> meta) override;
    asio::awaitable<void> async_wait_readable() override;
    SocketAddr local_addr() override;
    std::size_t max_tx_segments() override;
    std::size_t max_rx_segments() override { return 1; }
    bool may_fragment() override;

    // A forwarded datagram that reached the node over a stream fallback (the rendezvous client).
    void inject_forwarded_datagram(const SocketAddr& source, ByteView datagram);

    bool is_v4() const { return binding_.is_v4(); }
    const SocketAddr& binding() const { return binding_; }
    const std::shared_ptr<RouteAuthority>& authority() const { return authority_; }
    uint64_t drops(Drop d) const { return drops_[static_cast<std::size_t>(d)].load(); }
    std::array<uint64_t, kDropCounters> drop_counts() const;
    void count(Drop d);

  private:
    friend class CursorLease;

    env::IoResult<void> send_physical(env::Transmit& t, const SocketAddr& dest,
                                      std::optional<env::IpAddr> src);
    env::IoResult<void> send_alias(env::Transmit& t, const Alias& alias,
                                   std::optional<env::IpAddr> src);
    asio::awaitable<void> wait_injected();
    bool take_injected(ReceiveCursor& c);
    std::variant<SocketAddr, uint8_t> source_verdict(const env::RecvMeta& m) const;
    enum class Ingress : uint8_t { Dropped, Delivered, SlotTooSmall, LockFailed };
    Ingress forwarded_ingress(ReceiveCursor& c, const SocketAddr& source, std::size_t seg_len,
                              std::span<uint8_t> slot, env::RecvMeta& meta,
                              std::optional<env::IoError>& error);
    env::IoResult<RecvPoll> receive_loop(ReceiveCursor& c,
                                         std::span<const std::span<uint8_t>> slots,
                                         std::span<env::RecvMeta> meta);

    SocketAddr binding_;
    std::shared_ptr<env::EnvUdp> physical_;
    std::shared_ptr<RouteAuthority> authority_;
    Sender<RelayMessage> relay_datagrams_;

    std::mutex receive_mu_;
    std::optional<ReceiveCursor> cursor_slot_;
    bool receive_failed_ = false;
    bool receive_poisoned_ = false;
    std::condition_variable cursor_returned_;

    struct Injected {
        SocketAddr source;
        Bytes datagram;
    };
    std::mutex injected_mu_;
    std::deque<Injected> injected_;
    // Holds one item while an injected datagram may be waiting: the receive waker's signal.
    std::pair<Sender<char>, Receiver<char>> injected_wake_;

    std::array<std::atomic<uint64_t>, kDropCounters> drops_{};
};

// Names only the family: the binding and the routes stay out of logs.
std::string debug_text(const VelmoraSocket& s);

// Source-address rule shared by the socket and the rendezvous client's relay send: the source to
// use (none: the platform picks), or an invalid-input error.
env::IoResult<std::optional<env::IpAddr>> check_physical_binding(std::optional<env::IpAddr> source,
                                                                 bool socket_v4,
                                                                 const SocketAddr& binding);

// Sends a forwarded datagram over the stream fallback of its relay when one is listed and alive,
// else through `socket`.
env::IoResult<void> send_or_fallback(RouteAuthority& a, env::EnvUdp& socket,
                                     const SocketAddr& destination, env::Transmit t);

// ---- attaching a family's socket (the socket steps of the network open) ----

struct Attachment {
    std::shared_ptr<VelmoraSocket> socket;
    Receiver<RelayMessage> relay_datagrams;
    uint8_t family = 0;  // 0 IPv4, 1 IPv6
};

struct Attachments {
    enum class Form : uint8_t { V4, V6, Both };
    Form form = Form::V4;
    std::optional<Attachment> v4;
    std::optional<Attachment> v6;
};

std::expected<Attachment, AttachError> attach_socket(const std::shared_ptr<RouteAuthority>& a,
                                                     std::shared_ptr<env::EnvUdp> physical);
std::expected<void, ClientConfigError> attachment_fits_family(const VelmoraSocket& s, bool want_v6);
std::expected<Attachments, ClientConfigError> attachments_from(Attachment attachment);

}  // namespace velmora::net::socket
