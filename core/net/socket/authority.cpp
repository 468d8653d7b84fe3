#include "core/net/socket/authority.h"

#include <algorithm>
#include <exception>

namespace velmora::net::socket {

std::string_view forwarding_error_text(ForwardingError e) {
    switch (e) {
        case ForwardingError::Poisoned:
            return "forwarding state poisoned";
        case ForwardingError::ClockRegressed:
            return "Env monotonic clock regressed";
        case ForwardingError::ClockOverflow:
            return "forwarding deadline is out of range";
        case ForwardingError::GenerationExhausted:
            return "grant generation exhausted";
        case ForwardingError::AliasExhausted:
            return "virtual alias exhausted";
        case ForwardingError::ConsentExhausted:
            return "consent epoch exhausted";
        case ForwardingError::NoConsent:
            return "local forwarding is disabled";
        case ForwardingError::NoCurrentRoute:
            return "no current route for the observed address and peer";
    }
    return "forwarding state poisoned";
}

RouteAuthority::RouteAuthority(env::EnvHandle e, ForwardConsent consent) : env(std::move(e)) {
    state.clock = env->env_monotonic_now();
    state.consent = consent;
    state.alias_index.reserve(kLocalGrantSlots);
    state.ingress_index.reserve(3 * kLocalGrantSlots);
    gate.relay_only.store(consent == ForwardConsent::RelayOnly);
}

std::shared_ptr<RouteAuthority> new_route_authority(env::EnvHandle env, ForwardConsent consent) {
    return std::make_shared<RouteAuthority>(std::move(env), consent);
}

AuthorityGuard::AuthorityGuard(RouteAuthority& a, std::unique_lock<std::mutex> lock)
    : authority_(&a), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

AuthorityGuard::~AuthorityGuard() {
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_)
        authority_->lock_poisoned = true;
}

std::expected<AuthorityGuard, ForwardingError> lock_authority_at_now(RouteAuthority& a) {
    std::unique_lock lock(a.mu);
    if (a.lock_poisoned) return std::unexpected(ForwardingError::Poisoned);
    AuthorityState& s = a.state;
    if (s.failure) return std::unexpected(*s.failure);
    Instant now = a.env->env_monotonic_now();
    // 60 seconds of headroom above the clock, so that every deadline derived from it fits.
    constexpr uint64_t kLastSecond = ~uint64_t{0} - 60;  // 2^64 - 61
    if (now < s.clock) {
        s.failure = ForwardingError::ClockRegressed;
        return std::unexpected(*s.failure);
    }
    if (now.s > kLastSecond) {
        s.failure = ForwardingError::ClockOverflow;
        return std::unexpected(*s.failure);
    }
    s.clock = now;
    return AuthorityGuard(a, std::move(lock));
}

void mark_authority_poisoned(RouteAuthority& a) {
    std::lock_guard lock(a.mu);
    if (a.lock_poisoned) return;
    if (!a.state.failure) a.state.failure = ForwardingError::Poisoned;
}

bool grant_is_stale(const Grant& g, Instant now) {
    if (g.expires_at && *g.expires_at <= now) return true;
    return saturating_sub(now, g.active_at).s > kGrantIdle.s - 1;
}

namespace {

std::array<uint8_t, 8> token_wire(uint64_t token) {
    std::array<uint8_t, 8> b;
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(token >> (8 * i));
    return b;
}

bool ingress_less(const IngressEntry& e, const SocketAddr& address, uint64_t token) {
    if (auto c = e.address <=> address; c != 0) return c < 0;
    return token_wire(e.token) < token_wire(token);
}

template <class Index, class Less>
void sort_index(Index& index, Less less) {
    if (index.size() <= 20) {
        for (std::size_t i = 1; i < index.size(); ++i)
            for (std::size_t j = i; j > 0 && less(index[j], index[j - 1]); --j)
                std::swap(index[j], index[j - 1]);
    } else {
        std::sort(index.begin(), index.end(), less);
    }
}

}  // namespace

const AliasEntry* find_alias(const AuthorityState& s, const Alias& alias) {
    auto it = std::lower_bound(s.alias_index.begin(), s.alias_index.end(), alias,
                               [](const AliasEntry& e, const Alias& a) { return e.alias < a; });
    if (it == s.alias_index.end() || it->alias != alias) return nullptr;
    return &*it;
}

const IngressEntry* find_ingress(const AuthorityState& s, const SocketAddr& address,
                                 uint64_t token) {
    auto it = std::lower_bound(
        s.ingress_index.begin(), s.ingress_index.end(), 0,
        [&](const IngressEntry& e, int) { return ingress_less(e, address, token); });
    if (it == s.ingress_index.end() || it->address != address || it->token != token) return nullptr;
    return &*it;
}

Grant* grant_at(AuthorityState& s, uint8_t slot, uint64_t generation) {
    if (slot >= kGrantSlots || !s.slots[slot]) return nullptr;
    Grant& g = *s.slots[slot];
    if (g.slot != slot || g.generation != generation) return nullptr;
    return &g;
}

std::expected<void, IngressTaken> check_ingress_free(const std::vector<IngressEntry>& index,
                                                     const SocketAddr& address, uint64_t token,
                                                     std::optional<GrantRef> owner) {
    auto it = std::lower_bound(index.begin(), index.end(), 0, [&](const IngressEntry& e, int) {
        return ingress_less(e, address, token);
    });
    if (it == index.end() || it->address != address || it->token != token) return {};
    if (owner && *owner == GrantRef{it->generation, it->slot}) return {};
    return std::unexpected(IngressTaken::Taken);
}

void rebuild_grant_indexes(AuthorityState& s) {
    s.alias_index.clear();
    s.ingress_index.clear();
    for (std::size_t i = 0; i < kGrantSlots; ++i) {
        if (!s.slots[i]) continue;
        const Grant& g = *s.slots[i];
        if (const auto* l = g.local()) {
            s.alias_index.push_back({l->alias, g.generation, g.slot});
            s.ingress_index.push_back(
                {l->route.forwarder_addr, l->route.token, 0, 0, g.generation, g.slot});
        } else if (const auto* t = g.transit()) {
            s.ingress_index.push_back(
                {t->first.address, t->first.token, 1, 1, g.generation, g.slot});
            s.ingress_index.push_back(
                {t->second.address, t->second.token, 1, 0, g.generation, g.slot});
        }
    }
    sort_index(s.alias_index,
               [](const AliasEntry& a, const AliasEntry& b) { return a.alias < b.alias; });
    sort_index(s.ingress_index, [](const IngressEntry& a, const IngressEntry& b) {
        return ingress_less(a, b.address, b.token);
    });
}

std::optional<LiveAttachment> live_attachment(const AuthorityState& s, std::size_t family) {
    if (family > 1 || !s.attachments[family]) return std::nullopt;
    auto socket = s.attachments[family]->socket.lock();
    if (!socket) return std::nullopt;
    return LiveAttachment{s.attachments[family]->binding, std::move(socket)};
}

std::pair<uint64_t, uint64_t> session_ids(const std::array<uint8_t, 32>& session) {
    uint64_t relay = 0, second = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        relay |= uint64_t{session[16 + i]} << (8 * i);
        second |= uint64_t{session[24 + i]} << (8 * i);
    }
    return {relay, second};
}

std::expected<ConnectionRoute, ForwardingError> route_for_connection(RouteAuthority& a,
                                                                     uint8_t family,
                                                                     const SocketAddr& observed,
                                                                     const PeerKey& peer) {
    auto kind = classify_peer_addr(observed);
    if (!kind) return std::unexpected(ForwardingError::NoCurrentRoute);
    auto guard = lock_authority_at_now(a);
    if (!guard) return std::unexpected(guard.error());
    AuthorityState& s = **guard;
    constexpr auto none = ForwardingError::NoCurrentRoute;
    if (auto* p = std::get_if<Physical>(&*kind)) {
        if (family_index(p->addr) != family) return std::unexpected(none);
        return ConnectionRoute{peer, ConnectionRoute::Direct{observed}, std::nullopt};
    }
    auto* ra = std::get_if<RouteAlias>(&*kind);
    if (!ra || s.consent == ForwardConsent::NeverRelayMe) return std::unexpected(none);
    const AliasEntry* e = find_alias(s, ra->alias);
    if (!e) return std::unexpected(none);
    Grant* g = grant_at(s, e->slot, e->generation);
    if (!g || !g->local() || grant_is_stale(*g, s.clock)) return std::unexpected(none);
    LocalRoute& route = g->local()->route;
    if (route.peer != peer) return std::unexpected(none);
    if (family_index(route.forwarder_addr) != family || !live_attachment(s, family))
        return std::unexpected(none);
    if (route.confirmation == Confirmation::Pending) {
        g->active_at = s.clock;
        g->expires_at.reset();
        route.confirmation = Confirmation::Confirmed;
    }
    ConnectionRoute out{peer, ConnectionRoute::Direct{observed}, std::nullopt};
    if (auto* fp = std::get_if<ForwarderPeer>(&route.forwarder))
        out.path = ConnectionRoute::ViaPeer{g->generation, g->slot, fp->key};
    else
        out.path = ConnectionRoute::ViaRelay{g->generation, g->slot,
                                             std::get<ForwarderRelay>(route.forwarder).id};
    if (route.confirmation != Confirmation::Absent) out.session_ids = session_ids(route.session);
    return out;
}

bool has_stream_fallback(RouteAuthority& a, const SocketAddr& address) {
    SocketAddr asked = unmap_v4(address);
    std::lock_guard lock(a.fallback_mu);
    for (const auto& f : a.relay_fallbacks)
        if (same_relay_addr(f.relay, asked) && !f.transport.expired()) return true;
    return false;
}

void set_stream_fallbacks(RouteAuthority& a, std::vector<StreamFallback> per_relay,
                          std::vector<TokenFallback> per_token) {
    std::lock_guard lock(a.fallback_mu);
    a.relay_fallbacks.swap(per_relay);
    a.token_fallbacks.swap(per_token);
}

namespace {

uint64_t rate_bits(const Grant& g) {
    if (const auto* t = g.transit()) return uint64_t{t->rate} * 1000;
    return kLocalRateBits;
}

u128 saturating_add128(u128 a, u128 b) {
    u128 r = a + b;
    return r < a ? ~u128{0} : r;
}

}  // namespace

std::optional<RouteTicket> pace_route(AuthorityState& s, Grant& g, std::size_t cost,
                                      LiveAttachment attachment, SocketAddr destination,
                                      uint64_t token) {
    Instant t = s.clock;
    Duration elapsed = saturating_sub(t, g.allowance.refilled);
    u128 nanos = u128{elapsed.s} * kNanosPerSec + elapsed.ns;
    u128 rate = rate_bits(g);
    // nanos < 2^94 and rate < 2^26: the product fits, only the sum needs saturating.
    u128 credit = saturating_add128(g.allowance.credit, nanos * rate);
    g.allowance.credit = std::min(credit, kAllowanceCapacity);
    g.allowance.refilled = t;
    u128 price = u128{cost} * kBitNanosPerByte;
    if (g.allowance.credit < price) return std::nullopt;
    g.allowance.credit -= price;
    return RouteTicket{g.generation, g.slot, std::move(attachment), destination, token, t};
}

void touch_route(RouteAuthority& a, const RouteTicket& t) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return;
    AuthorityState& s = **guard;
    Grant* g = grant_at(s, t.slot, t.generation);
    if (!g || grant_is_stale(*g, s.clock)) return;
    g->active_at = std::max(g->active_at, t.time);
}

}  // namespace velmora::net::socket
