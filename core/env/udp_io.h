// The seam between the UDP socket's policy (family slots, transmit checks, hop override,
// refusal rules, counters, the failed state) and the system socket under it. Tests put a fake
// under the policy to reach the failures a real socket will not produce on demand.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>

#include "core/env/endpoints.h"
#include "core/env/udp.h"

namespace velmora::env {

enum class Interest { Readable = 1, Writable = 2 };

class UdpIo {
  public:
    virtual ~UdpIo() = default;
    // One non-blocking send, with segmentation offload when a segment size is given.
    virtual IoResult<void> io_send(const Transmit& t) = 0;
    virtual IoResult<void> io_set_hops(uint32_t hops) = 0;
    // One non-blocking receive into `buffer`; the number of aggregates (1) or would-block.
    virtual IoResult<std::size_t> io_try_recv(Bytes& buffer, RecvMeta& meta) = 0;
    virtual asio::awaitable<IoResult<void>> io_ready(Interest interest) = 0;
    // Ends every pending io_ready wait at once (the socket's send state has failed).
    virtual void io_wake_all() = 0;
    virtual IoResult<SocketAddr> io_local_addr() = 0;
    virtual std::size_t io_receive_segments() { return kUdpSegments; }
    virtual std::size_t io_max_send_segments() = 0;
    virtual bool io_may_fragment() { return false; }
};

// The policy layer over any UdpIo (what env_bind_udp returns over the system socket).
std::shared_ptr<EnvUdp> make_policy_udp(std::unique_ptr<UdpIo> io, bool v4, uint32_t default_hops,
                                        MonoClock clock);

// The refusal-log rule: a warning when none was written yet or the last is 60 s old or more.
bool refusal_warns(std::optional<Instant> last_warning, Instant now);

// The checks every transmit passes before it reaches the system.
bool transmit_is_valid(const Transmit& t, bool socket_v4);

// The segments the system accepts in one segmented send (64 with UDP_SEGMENT, else 1); probed
// once per process.
std::size_t udp_gso_segments();

}  // namespace velmora::env
