// The node's UDP socket of one address family, with segmentation offload on send and coalesced
// receive into one slab.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "core/env/io_error.h"
#include "core/env/net_addr.h"

namespace velmora::env {

inline constexpr std::size_t kUdpSocketBuffer = 4'194'304;
inline constexpr std::size_t kUdpMaxPayloadV6 = 65'527;  // 65,535 less the UDP header
inline constexpr std::size_t kUdpMaxPayloadV4 = 65'507;  // less the IPv4 header too
inline constexpr std::size_t kUdpSegments = 64;          // per send and per receive aggregate
inline constexpr std::size_t kUdpRecvSlab = kUdpSegments * kUdpMaxPayloadV6;  // 4,193,728

inline constexpr const char* kUdpFamilyInUse = "UDP family already has a serving socket";
inline constexpr const char* kUdpFamilySlotsPoisoned = "UDP family slots poisoned";
inline constexpr const char* kUdpInvalidTransmit =
    "invalid UDP family, payload size or GSO transmit";
inline constexpr const char* kUdpBadRecvArgs =
    "raw UDP receive requires one full aggregate slab and metadata slot";
inline constexpr const char* kUdpBadAggregate = "invalid raw UDP aggregate metadata";
inline constexpr const char* kUdpSendPoisoned = "UDP send state poisoned";
inline constexpr const char* kUdpSendPanicked = "UDP send transaction panicked";

struct Transmit {
    SocketAddr destination;
    std::optional<uint8_t> ecn;
    Bytes contents;
    std::optional<std::size_t> segment_size;
    std::optional<IpAddr> src_ip;
};

struct RecvMeta {
    SocketAddr source;
    std::size_t len = 0;     // bytes of the aggregate
    std::size_t stride = 0;  // bytes per segment
    std::optional<uint8_t> ecn;
    std::optional<IpAddr> dst_ip;
};

// What udp_recv fills: exactly one buffer of at least kUdpRecvSlab bytes and one metadata slot.
struct RecvSlot {
    std::vector<Bytes> buffers;
    std::vector<RecvMeta> meta;
    static std::shared_ptr<RecvSlot> make() {
        auto s = std::make_shared<RecvSlot>();
        s->buffers.emplace_back(kUdpRecvSlab);
        s->meta.emplace_back();
        return s;
    }
};

struct UdpCounts {
    uint64_t bytes_out = 0;
    uint64_t bytes_in = 0;
    uint64_t datagrams_out = 0;
    uint64_t datagrams_in = 0;
};

class EnvUdp {
  public:
    virtual ~EnvUdp() = default;
    // Completes when the socket may take a send, or with the socket's failure.
    virtual asio::awaitable<IoResult<void>> udp_writable() = 0;
    // One transmit, never waiting. Datagrams the system refuses are lost and reported as sent.
    virtual IoResult<void> udp_try_send(const Transmit& t) = 0;
    // Receives one aggregate into the slot; the number of aggregates (1).
    virtual asio::awaitable<IoResult<std::size_t>> udp_recv(std::shared_ptr<RecvSlot> slot) = 0;
    // The same receive without waiting, for callers that poll: one aggregate into `buffer`
    // (at least udp_max_receive_segments() x 65,527 bytes), or a would-block error.
    virtual IoResult<std::size_t> udp_try_recv(Bytes& buffer, RecvMeta& meta) = 0;
    // Completes when a receive may find data (or the socket has failed); it may wake spuriously.
    virtual asio::awaitable<IoResult<void>> udp_readable() = 0;
    virtual IoResult<SocketAddr> udp_local_addr() = 0;
    virtual std::size_t udp_max_transmit_segments() { return 1; }
    virtual std::size_t udp_max_receive_segments() = 0;
    virtual bool udp_may_fragment() = 0;
    // One transmit with hop limit `hops` (0: the default), without the refusal rules.
    virtual IoResult<void> udp_send_with_hops(const Transmit& t, uint8_t hops) = 0;
    virtual std::size_t udp_max_gso_segments() = 0;
    virtual UdpCounts udp_counts() = 0;
};

// Segments of a transmit: the length divided by the segment size, rounded up; 1 without one.
std::size_t segment_count(std::size_t len, std::optional<std::size_t> segment_size);

}  // namespace velmora::env
