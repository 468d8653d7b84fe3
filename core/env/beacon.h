// The LAN beacon socket: receives on one UDP port on every IPv4 address of the machine and sends
// each beacon from a chosen local address, with a hop limit of 1.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "core/env/io_error.h"
#include "core/env/net_addr.h"

namespace velmora::env {

inline constexpr std::size_t kBeaconRecvBuffer = 989;  // one more than a beacon
inline constexpr const char* kBeaconCutShort = "beacon was cut short";

struct BeaconTarget {
    Ipv4Addr destination;
    Ipv4Addr source;
};

struct BeaconDatagram {
    Bytes bytes;
    SocketAddr from;
};

class LanBeaconSocket {
  public:
    virtual ~LanBeaconSocket() = default;
    // Sends to the destination at the beacon port, from a socket bound to the source address.
    virtual IoResult<void> beacon_send(BeaconTarget target, ByteView datagram) = 0;
    // Closes the sending sockets of every source address not in `keep`.
    virtual void beacon_retain(std::vector<Ipv4Addr> keep) = 0;
    // The next datagram of at most 989 bytes; longer ones are skipped and counted.
    virtual asio::awaitable<IoResult<BeaconDatagram>> beacon_recv() = 0;
    // Source addresses with an open sending socket (tests and diagnostics).
    virtual std::vector<Ipv4Addr> beacon_senders() = 0;
};

// Datagrams longer than a beacon skipped in this process.
uint64_t beacon_skipped_total();

}  // namespace velmora::env
