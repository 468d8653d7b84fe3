#include "core/net/socket/gate.h"

#include "core/net/socket/peer_addr.h"

namespace velmora::net::socket {

SocketAddr normalise_gate_addr(const SocketAddr& a) {
    SocketAddr n = unmap_v4(a);
    if (n.is_v6()) {
        n.flow_info = 0;
        n.scope_id = 0;
    }
    return n;
}

bool same_relay_addr(const SocketAddr& entry, const SocketAddr& asked) {
    if (entry.family != asked.family || entry.port != asked.port) return false;
    if (entry.is_v4()) return std::equal(entry.ip.begin(), entry.ip.begin() + 4, asked.ip.begin());
    return entry.ip == asked.ip && entry.flow_info == 0 && entry.scope_id == 0;
}

void set_gate_list(SocketGate& gate, std::size_t family, std::vector<SocketAddr> list) {
    if (family > 1) return;
    for (auto& a : list) a = normalise_gate_addr(a);
    std::vector<SocketAddr> old;
    {
        std::lock_guard lock(gate.mu);
        old.swap(gate.lists[family]);
        gate.lists[family] = std::move(list);
    }
}

bool gate_allows(SocketGate& gate, const SocketAddr& addr) {
    if (!gate.relay_only.load(std::memory_order_relaxed)) return true;
    SocketAddr asked = unmap_v4(addr);
    std::lock_guard lock(gate.mu);
    for (const auto& list : gate.lists)
        for (const auto& entry : list)
            if (same_relay_addr(entry, asked)) return true;
    return false;
}

}  // namespace velmora::net::socket
