// The operations that change the route authority's grants on behalf of the rest of the node:
// consent tokens, installing Local grants (and, inside the network layer, Transit grants), the
// forward-consent switch, revocation, the expiry sweep, and the small listings the peer table and
// the path driver read. Every refusal leaves the authority unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/net/socket/authority.h"

namespace velmora::net::socket {

struct ConsentToken {
    std::weak_ptr<RouteAuthority> authority;
    uint64_t epoch = 0;
};

struct GrantHandle {
    uint64_t generation = 0;
    uint8_t slot = 0;
    Alias alias{};
    friend bool operator==(const GrantHandle&, const GrantHandle&) = default;
};

enum class RemovalReason : uint8_t { Revoked = 0, Expired = 1, ConsentChanged = 2 };

struct RemovedGrant {
    struct Transit {
        TransitSide first;
        TransitSide second;
        uint16_t rate = 0;
    };
    std::optional<Transit> transit;  // absent for a Local grant
    uint64_t generation = 0;
    uint8_t slot = 0;
    RemovalReason reason = RemovalReason::Revoked;
};

struct GrantError {
    enum class Kind : uint8_t {
        Forwarding,
        LocalDisabled,
        StaleConsent,
        IngressTaken,
        StaleGeneration,
        Expired,
        BindingChanged,
        InvalidTransit,
        FamilyNotAttached,
        LimitReached,
    };
    Kind kind = Kind::Forwarding;
    ForwardingError forwarding = ForwardingError::Poisoned;  // for Forwarding

    std::string_view text() const;
    friend bool operator==(const GrantError&, const GrantError&) = default;
};

std::expected<ConsentToken, ForwardingError> issue_consent(
    const std::shared_ptr<RouteAuthority>& a);
std::expected<GrantHandle, GrantError> install_local_grant(const std::shared_ptr<RouteAuthority>& a,
                                                           const ConsentToken& token,
                                                           const LocalRoute& route);
std::expected<std::vector<RemovedGrant>, ForwardingError> switch_forward_consent(
    RouteAuthority& a, ForwardConsent next);

// Transit grants: this node forwards between two other peers. No API reaches this; the network
// layer's own tests and the test relay build forwarding chains with it. `replaces` names a
// Transit grant whose sides (addresses, tokens, rate) are updated in place; its peer keys may not
// change.
struct TransitRequest {
    TransitSide first;
    TransitSide second;
    uint16_t rate = 0;  // kbit/s
    std::optional<GrantRef> replaces;
};
std::expected<GrantRef, GrantError> install_transit_grant(RouteAuthority& a,
                                                          const TransitRequest& request);

std::expected<std::optional<RemovedGrant>, ForwardingError> revoke_grant(RouteAuthority& a,
                                                                         uint64_t generation,
                                                                         uint8_t slot);
std::expected<std::vector<RemovedGrant>, ForwardingError> expire_stale_grants(RouteAuthority& a);
std::expected<std::vector<std::pair<uint64_t, uint64_t>>, ForwardingError> list_relay_sessions(
    RouteAuthority& a);

// Every relay id of `relay_addresses` (relay id -> socket address) whose address has a live
// stream fallback, in the map's iteration order.
template <class Map>
std::vector<uint64_t> collect_udp_blocked_relays(const Map& relay_addresses, RouteAuthority& a) {
    std::vector<uint64_t> out;
    for (const auto& [id, addr] : relay_addresses)
        if (has_stream_fallback(a, addr)) out.push_back(id);
    return out;
}

}  // namespace velmora::net::socket
