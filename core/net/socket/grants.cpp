#include "core/net/socket/grants.h"

namespace velmora::net::socket {

std::string_view GrantError::text() const {
    switch (kind) {
        case Kind::Forwarding:
            return forwarding_error_text(forwarding);
        case Kind::LocalDisabled:
            return "local forwarding is disabled";
        case Kind::StaleConsent:
            return "offer consent belongs to an earlier epoch or another authority";
        case Kind::IngressTaken:
            return "ingress key already belongs to another grant";
        case Kind::StaleGeneration:
            return "grant generation is stale";
        case Kind::Expired:
            return "grant is expired";
        case Kind::BindingChanged:
            return "replacement changes the peer binding";
        case Kind::InvalidTransit:
            return "invalid transit peers, ingress keys or rate";
        case Kind::FamilyNotAttached:
            return "required family is not attached";
        case Kind::LimitReached:
            return "forwarding grant limit reached";
    }
    return "forwarding grant limit reached";
}

namespace {

std::unexpected<GrantError> refuse(GrantError::Kind k) {
    return std::unexpected(GrantError{k, ForwardingError::Poisoned});
}
std::unexpected<GrantError> refuse(ForwardingError e) {
    return std::unexpected(GrantError{GrantError::Kind::Forwarding, e});
}

bool same_route(const LocalRoute& a, const LocalRoute& b) {
    if (a.forwarder_addr != b.forwarder_addr || a.token != b.token || a.forwarder != b.forwarder)
        return false;
    bool ca = a.confirmation != Confirmation::Absent;
    bool cb = b.confirmation != Confirmation::Absent;
    if (ca && cb) return a.session == b.session;
    if (!ca && !cb) return a.peer == b.peer;
    return false;
}

Alias alias_bytes(uint64_t n) {
    Alias a;
    for (std::size_t i = 0; i < 8; ++i) a[i] = static_cast<uint8_t>(n >> (8 * (7 - i)));
    return a;
}

RemovedGrant removal(const Grant& g, RemovalReason reason) {
    RemovedGrant r;
    if (const auto* t = g.transit())
        r.transit = RemovedGrant::Transit{t->first, t->second, t->rate};
    r.generation = g.generation;
    r.slot = g.slot;
    r.reason = reason;
    return r;
}

Grant new_grant(const AuthorityState& s, uint8_t slot) {
    Grant g;
    g.active_at = s.clock;
    g.allowance = Allowance{kAllowanceCapacity, s.clock};
    g.generation = s.next_generation;
    g.slot = slot;
    return g;
}

}  // namespace

std::expected<ConsentToken, ForwardingError> issue_consent(
    const std::shared_ptr<RouteAuthority>& a) {
    auto guard = lock_authority_at_now(*a);
    if (!guard) return std::unexpected(guard.error());
    if ((*guard)->consent == ForwardConsent::NeverRelayMe)
        return std::unexpected(ForwardingError::NoConsent);
    return ConsentToken{a, (*guard)->consent_epoch};
}

std::expected<GrantHandle, GrantError> install_local_grant(const std::shared_ptr<RouteAuthority>& a,
                                                           const ConsentToken& token,
                                                           const LocalRoute& route) {
    auto guard = lock_authority_at_now(*a);
    if (!guard) return refuse(guard.error());
    AuthorityState& s = **guard;
    if (s.consent == ForwardConsent::NeverRelayMe) return refuse(GrantError::Kind::LocalDisabled);
    if (token.epoch != s.consent_epoch || token.authority.lock() != a)
        return refuse(GrantError::Kind::StaleConsent);
    if (!live_attachment(s, family_index(route.forwarder_addr)))
        return refuse(GrantError::Kind::FamilyNotAttached);
    bool confirmable = route.confirmation != Confirmation::Absent;
    for (std::size_t i = 0; i < kLocalGrantSlots; ++i) {
        if (!s.slots[i] || !s.slots[i]->local()) continue;
        const Grant& g = *s.slots[i];
        if (!same_route(g.local()->route, route)) continue;
        if (grant_is_stale(g, s.clock)) return refuse(GrantError::Kind::Expired);
        return GrantHandle{g.generation, g.slot, g.local()->alias};
    }
    if (confirmable) {
        for (std::size_t i = 0; i < kLocalGrantSlots; ++i) {
            if (!s.slots[i] || !s.slots[i]->local()) continue;
            const LocalRoute& other = s.slots[i]->local()->route;
            if (other.confirmation != Confirmation::Absent && other.session == route.session)
                return refuse(GrantError::Kind::IngressTaken);
        }
    }
    if (!check_ingress_free(s.ingress_index, route.forwarder_addr, route.token, std::nullopt))
        return refuse(GrantError::Kind::IngressTaken);
    std::optional<uint8_t> slot;
    for (std::size_t i = 0; i < kLocalGrantSlots && !slot; ++i)
        if (!s.slots[i]) slot = static_cast<uint8_t>(i);
    if (!slot) return refuse(GrantError::Kind::LimitReached);
    if (s.next_alias == ~uint64_t{0}) return refuse(ForwardingError::AliasExhausted);
    if (s.next_generation == ~uint64_t{0}) return refuse(ForwardingError::GenerationExhausted);
    Grant g = new_grant(s, *slot);
    if (route.confirmation == Confirmation::Pending)
        g.expires_at = saturating_add(s.clock, kPendingGrantLife);
    g.kind = LocalGrant{alias_bytes(s.next_alias), route};
    GrantHandle handle{g.generation, g.slot, alias_bytes(s.next_alias)};
    s.slots[*slot] = std::move(g);
    ++s.next_alias;
    ++s.next_generation;
    rebuild_grant_indexes(s);
    return handle;
}

std::expected<std::vector<RemovedGrant>, ForwardingError> switch_forward_consent(
    RouteAuthority& a, ForwardConsent next) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return std::unexpected(guard.error());
    AuthorityState& s = **guard;
    std::vector<RemovedGrant> removed;
    if (next == s.consent) return removed;
    if (s.consent_epoch == ~uint64_t{0}) {
        s.failure = ForwardingError::ConsentExhausted;
        return std::unexpected(*s.failure);
    }
    removed.reserve(kGrantSlots);
    ++s.consent_epoch;
    s.consent = next;
    a.gate.relay_only.store(next == ForwardConsent::RelayOnly);
    for (std::size_t i = 0; i < kGrantSlots; ++i) {
        if (!s.slots[i]) continue;
        const Grant& g = *s.slots[i];
        bool drop = false;
        if (next == ForwardConsent::NeverRelayMe)
            drop = i < kLocalGrantSlots;
        else if (next == ForwardConsent::RelayOnly)
            drop = g.transit() || std::holds_alternative<ForwarderPeer>(g.local()->route.forwarder);
        if (!drop) continue;
        removed.push_back(removal(g, RemovalReason::ConsentChanged));
        s.slots[i].reset();
    }
    rebuild_grant_indexes(s);
    return removed;
}

std::expected<GrantRef, GrantError> install_transit_grant(RouteAuthority& a,
                                                          const TransitRequest& r) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return refuse(guard.error());
    AuthorityState& s = **guard;
    // Forwarding for others is what RelayOnly removes; it cannot be installed under it either.
    if (s.consent == ForwardConsent::RelayOnly) return refuse(GrantError::Kind::LocalDisabled);
    if (r.rate == 0 || r.first.address == r.second.address || r.first.key == r.second.key)
        return refuse(GrantError::Kind::InvalidTransit);
    for (const auto* side : {&r.first, &r.second})
        if (!classify_peer_addr(side->address) ||
            !std::holds_alternative<Physical>(*classify_peer_addr(side->address)) ||
            is_v4_mapped(side->address))
            return refuse(GrantError::Kind::InvalidTransit);
    if (!live_attachment(s, family_index(r.first.address)) ||
        !live_attachment(s, family_index(r.second.address)))
        return refuse(GrantError::Kind::FamilyNotAttached);
    Grant* old = nullptr;
    if (r.replaces) {
        old = grant_at(s, r.replaces->slot, r.replaces->generation);
        if (!old || !old->transit()) return refuse(GrantError::Kind::StaleGeneration);
        if (grant_is_stale(*old, s.clock)) return refuse(GrantError::Kind::Expired);
        if (old->transit()->first.key != r.first.key || old->transit()->second.key != r.second.key)
            return refuse(GrantError::Kind::BindingChanged);
    }
    for (const auto* side : {&r.first, &r.second})
        if (!check_ingress_free(s.ingress_index, side->address, side->token, r.replaces))
            return refuse(GrantError::Kind::InvalidTransit);
    if (old) {
        old->kind = TransitGrant{r.first, r.second, r.rate};
        rebuild_grant_indexes(s);
        return *r.replaces;
    }
    // Transit grants take the upper half of the table, so that they never crowd out the node's
    // own Local grants.
    std::optional<uint8_t> slot;
    for (std::size_t i = kLocalGrantSlots; i < kGrantSlots && !slot; ++i)
        if (!s.slots[i]) slot = static_cast<uint8_t>(i);
    if (!slot) return refuse(GrantError::Kind::LimitReached);
    if (s.next_generation == ~uint64_t{0}) return refuse(ForwardingError::GenerationExhausted);
    Grant g = new_grant(s, *slot);
    g.kind = TransitGrant{r.first, r.second, r.rate};
    GrantRef ref{g.generation, g.slot};
    s.slots[*slot] = std::move(g);
    ++s.next_generation;
    rebuild_grant_indexes(s);
    return ref;
}

std::expected<std::optional<RemovedGrant>, ForwardingError> revoke_grant(RouteAuthority& a,
                                                                         uint64_t generation,
                                                                         uint8_t slot) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return std::unexpected(guard.error());
    AuthorityState& s = **guard;
    Grant* g = grant_at(s, slot, generation);
    if (!g) return std::optional<RemovedGrant>{};
    RemovedGrant r = removal(*g, RemovalReason::Revoked);
    s.slots[slot].reset();
    rebuild_grant_indexes(s);
    return std::optional<RemovedGrant>{r};
}

std::expected<std::vector<RemovedGrant>, ForwardingError> expire_stale_grants(RouteAuthority& a) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return std::unexpected(guard.error());
    AuthorityState& s = **guard;
    std::vector<RemovedGrant> removed;
    removed.reserve(kGrantSlots);
    for (auto& slot : s.slots) {
        if (!slot || !grant_is_stale(*slot, s.clock)) continue;
        removed.push_back(removal(*slot, RemovalReason::Expired));
        slot.reset();
    }
    rebuild_grant_indexes(s);
    return removed;
}

std::expected<std::vector<std::pair<uint64_t, uint64_t>>, ForwardingError> list_relay_sessions(
    RouteAuthority& a) {
    auto guard = lock_authority_at_now(a);
    if (!guard) return std::unexpected(guard.error());
    AuthorityState& s = **guard;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (std::size_t i = 0; i < kLocalGrantSlots; ++i) {
        if (!s.slots[i] || !s.slots[i]->local()) continue;
        const LocalRoute& r = s.slots[i]->local()->route;
        if (r.confirmation != Confirmation::Absent) out.push_back(session_ids(r.session));
    }
    return out;
}

}  // namespace velmora::net::socket
