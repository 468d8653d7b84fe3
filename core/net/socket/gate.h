// The socket gate: while the node's forward consent is RelayOnly, its UDP sockets talk to its
// relays only. The gate keeps, per address family, the relay addresses the rendezvous client
// reports; the send path asks it for every destination and the receive path for every source.
// Its lock is its own (never held with the authority's); the relay_only flag is written under the
// authority's state lock by the consent switch and read here without any lock.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/socket_addr.h"

namespace velmora::net::socket {

struct SocketGate {
    std::mutex mu;
    std::array<std::vector<SocketAddr>, 2> lists;  // 0: the IPv4 socket's relays, 1: the IPv6's
    std::atomic<bool> relay_only{false};
};

// IPv4-mapped becomes IPv4; IPv6 keeps address and port with flow label and scope zero.
SocketAddr normalise_gate_addr(const SocketAddr& a);
// Whether two addresses name the same relay endpoint: IPv4 by address and port, IPv6 by address
// and port against an entry that carries no flow label or scope.
bool same_relay_addr(const SocketAddr& entry, const SocketAddr& asked);

// Replaces the list of one family (0 IPv4, 1 IPv6; any other index is ignored).
void set_gate_list(SocketGate& gate, std::size_t family, std::vector<SocketAddr> list);
bool gate_allows(SocketGate& gate, const SocketAddr& addr);

}  // namespace velmora::net::socket
