#include <algorithm>
#include <new>

#include "core/net/socket/peer_addr.h"
#include "core/net/socket/socket.h"

namespace velmora::net::socket {

using env::IoError;
using env::IoKind;
using env::IoResult;

ClassifiedDatagram datagram_kind(ByteView d) {
    if (d.empty() || d[0] == 0x00) return {DatagramKind::Empty, 0, {}};
    uint8_t lead = d[0];
    if (lead == 0x20 || lead == 0x21) return {DatagramKind::Relay, 0, {}};
    if (lead >= 0x40) return {DatagramKind::Quic, 0, {}};
    if (lead == kForwardedLead && d.size() >= kForwardedHeader) {
        uint64_t token = 0;
        for (std::size_t i = 0; i < 8; ++i) token |= uint64_t{d[1 + i]} << (8 * i);
        return {DatagramKind::Forwarded, token, d.subspan(kForwardedHeader)};
    }
    return {DatagramKind::Stray, 0, {}};
}

void wrap_forwarded(uint64_t token, ByteView payload, std::span<uint8_t> out) {
    out[0] = kForwardedLead;
    for (std::size_t i = 0; i < 8; ++i) out[1 + i] = static_cast<uint8_t>(token >> (8 * i));
    std::copy(payload.begin(), payload.end(), out.begin() + kForwardedHeader);
}

std::size_t family_payload_limit(bool v4) {
    return v4 ? env::kUdpMaxPayloadV4 : env::kUdpMaxPayloadV6;
}

std::string_view drop_name(Drop d) {
    static constexpr std::string_view names[kDropCounters] = {
        "empty_lead",
        "stray_lead",
        "forward_no_route",
        "forward_foreign_source",
        "forward_paced",
        "forward_empty",
        "relay_queue_full",
        "relay_queue_closed",
        "oversize",
        "send_would_block",
        "forward_too_large",
        "transit_send_failed",
        "bad_source",
        "bad_destination",
        "bad_aggregate",
        "slot_too_small",
        "gate_refused_destination",
        "gate_refused_source",
    };
    return names[static_cast<std::size_t>(d)];
}

VelmoraSocket::VelmoraSocket(SocketAddr binding, std::shared_ptr<env::EnvUdp> physical,
                             std::shared_ptr<RouteAuthority> authority,
                             Sender<RelayMessage> relay_datagrams, Bytes receive_buffer,
                             std::size_t segments)
    : binding_(binding),
      physical_(std::move(physical)),
      authority_(std::move(authority)),
      relay_datagrams_(std::move(relay_datagrams)),
      injected_wake_(make_channel<char>(1)) {
    ReceiveCursor c;
    c.buffer = std::move(receive_buffer);
    c.segments = segments;
    cursor_slot_ = std::move(c);
}

void VelmoraSocket::count(Drop d) {
    auto& c = drops_[static_cast<std::size_t>(d)];
    uint64_t v = c.load(std::memory_order_relaxed);
    while (v != ~uint64_t{0} && !c.compare_exchange_weak(v, v + 1, std::memory_order_relaxed)) {
    }
}

std::array<uint64_t, kDropCounters> VelmoraSocket::drop_counts() const {
    std::array<uint64_t, kDropCounters> out;
    for (std::size_t i = 0; i < kDropCounters; ++i) out[i] = drops_[i].load();
    return out;
}

asio::awaitable<IoResult<void>> VelmoraSocket::writable() {
    co_return co_await physical_->udp_writable();
}

SocketAddr VelmoraSocket::local_addr() {
    return map_v4(binding_);
}

std::size_t VelmoraSocket::max_tx_segments() {
    return physical_->udp_max_gso_segments();
}

bool VelmoraSocket::may_fragment() {
    return physical_->udp_may_fragment();
}

namespace {

std::unexpected<IoError> invalid(std::string_view text) {
    return std::unexpected(IoError::make(IoKind::InvalidInput, std::string(text)));
}
std::unexpected<IoError> invalid(AliasAddressError e) {
    return invalid(alias_address_error_text(e));
}

constexpr std::string_view kBadSegment = "invalid UDP payload or zero segment size";
constexpr std::string_view kSegmentAbovePayload = "segment size exceeds UDP payload";
constexpr std::string_view kOtherFamily = "destination needs a different family attachment";
constexpr std::string_view kSourceMismatch = "source IP does not match physical binding";

}  // namespace

IoResult<std::optional<env::IpAddr>> check_physical_binding(std::optional<env::IpAddr> source,
                                                            bool socket_v4,
                                                            const SocketAddr& binding) {
    if (!source) return std::optional<env::IpAddr>{};
    env::IpAddr r = unmap_v4(*source);
    if (is_unspecified(r) || is_v4_broadcast(r) || is_multicast(r))
        return invalid(AliasAddressError::InvalidPhysical);
    if (auto* v6 = std::get_if<env::Ipv6Addr>(&r); v6 && under_alias_prefix(v6->octets))
        return invalid(AliasAddressError::ReservedNamespace);
    if (env::is_v4(r) != socket_v4) return invalid(kSourceMismatch);
    env::IpAddr bound = env::ip_of(binding);
    if (!is_unspecified(bound) && bound != r) return invalid(kSourceMismatch);
    return std::optional<env::IpAddr>{r};
}

IoResult<void> send_or_fallback(RouteAuthority& a, env::EnvUdp& socket,
                                const SocketAddr& destination, env::Transmit t) {
    SocketAddr x = unmap_v4(destination);
    std::shared_ptr<StreamTransport> transport;
    {
        std::lock_guard lock(a.fallback_mu);
        if (t.contents.size() > 8) {
            uint64_t token = 0;
            for (std::size_t i = 0; i < 8; ++i) token |= uint64_t{t.contents[1 + i]} << (8 * i);
            for (const auto& f : a.token_fallbacks) {
                if (!same_relay_addr(f.relay, x)) continue;
                if (std::find(f.tokens.begin(), f.tokens.end(), token) == f.tokens.end()) continue;
                transport = f.transport.lock();
                break;
            }
        }
        if (!transport) {
            for (const auto& f : a.relay_fallbacks) {
                if (!same_relay_addr(f.relay, x)) continue;
                transport = f.transport.lock();
                break;
            }
        }
    }
    if (transport) {
        transport->carry_datagram(std::move(t.contents));
        return {};
    }
    return socket.udp_try_send(t);
}

IoResult<void> VelmoraSocket::try_send(env::Transmit t) {
    std::size_t len = t.contents.size();
    std::size_t s = t.segment_size.value_or(len);
    // Above the family's largest payload the kernel refuses (EMSGSIZE); refuse before it.
    if (s >= 65'528 || s > family_payload_limit(is_v4()) || (t.segment_size && s == 0))
        return invalid(kBadSegment);
    if (t.segment_size && s > len) return invalid(kSegmentAbovePayload);
    auto dest = classify_peer_addr(t.destination);
    if (!dest) return invalid(dest.error());
    if (std::holds_alternative<LinkAlias>(*dest))
        return invalid(AliasAddressError::ReservedNamespace);
    if (auto* p = std::get_if<Physical>(&*dest)) {
        SocketAddr to = p->addr;
        if (!gate_allows(authority_->gate, to)) {
            count(Drop::gate_refused_destination);
            return {};
        }
        if (to.is_v4() != is_v4())
            return std::unexpected(
                IoError::make(IoKind::AddrNotAvailable, std::string(kOtherFamily)));
        auto src = check_physical_binding(t.src_ip, is_v4(), binding_);
        if (!src) return std::unexpected(src.error());
        return send_physical(t, to, *src);
    }
    auto src = check_physical_binding(t.src_ip, is_v4(), binding_);
    if (!src) return std::unexpected(src.error());
    return send_alias(t, std::get<RouteAlias>(*dest).alias, *src);
}

IoResult<void> VelmoraSocket::send_physical(env::Transmit& t, const SocketAddr& dest,
                                            std::optional<env::IpAddr> src) {
    t.destination = dest;
    t.src_ip = src;
    return physical_->udp_try_send(t);
}

IoResult<void> VelmoraSocket::send_alias(env::Transmit& t, const Alias& alias,
                                         std::optional<env::IpAddr> src) {
    ByteView all(t.contents);
    std::size_t step =
        t.segment_size && *t.segment_size < all.size() ? *t.segment_size : all.size();
    std::size_t largest = family_payload_limit(is_v4()) - kForwardedHeader;
    bool handled = false;
    std::size_t offset = 0;
    do {
        std::size_t n = std::min(step, all.size() - offset);
        ByteView segment = all.subspan(offset, n);
        offset += n;
        IoResult<void> result;
        if (n > largest) {
            count(Drop::forward_too_large);
            handled = true;
            continue;
        }
        if (n == 0) {
            count(Drop::forward_empty);
            handled = true;
            continue;
        }
        Bytes buffer;
        try {
            buffer.resize(n + kForwardedHeader);
        } catch (const std::bad_alloc&) {
            result = std::unexpected(IoError::make(IoKind::Other, "out of memory"));
        }
        std::optional<RouteTicket> ticket;
        if (result) {
            auto guard = lock_authority_at_now(*authority_);
            if (!guard) {
                result = std::unexpected(IoError::make(
                    IoKind::Other, std::string(forwarding_error_text(guard.error()))));
            } else {
                AuthorityState& st = **guard;
                const AliasEntry* e = find_alias(st, alias);
                Grant* g = e ? grant_at(st, e->slot, e->generation) : nullptr;
                const LocalGrant* lg = g ? g->local() : nullptr;
                std::optional<LiveAttachment> att;
                if (lg && st.consent != ForwardConsent::NeverRelayMe &&
                    !grant_is_stale(*g, st.clock) && lg->route.forwarder_addr.is_v4() == is_v4())
                    att = live_attachment(st, family_index(lg->route.forwarder_addr));
                if (!att) {
                    count(Drop::forward_no_route);
                    handled = true;
                    continue;
                }
                ticket = pace_route(st, *g, n + kForwardedHeader, std::move(*att),
                                    lg->route.forwarder_addr, lg->route.token);
                if (!ticket) {
                    count(Drop::forward_paced);
                    handled = true;
                    continue;
                }
            }
        }
        if (result) {
            if (!gate_allows(authority_->gate, ticket->destination)) {
                count(Drop::gate_refused_destination);
                handled = true;
                continue;
            }
            wrap_forwarded(ticket->token, segment, buffer);
            env::Transmit out{ticket->destination, t.ecn, std::move(buffer), std::nullopt, src};
            result = send_or_fallback(*authority_, *ticket->attachment.socket, ticket->destination,
                                      std::move(out));
            if (result) {
                touch_route(*authority_, *ticket);
                handled = true;
                continue;
            }
        }
        if (!handled) return result;
        if (result.error().kind == IoKind::WouldBlock) {
            count(Drop::send_would_block);
            return {};
        }
        return result;
    } while (offset < all.size());
    return {};
}

}  // namespace velmora::net::socket
