// The route authority: the one record, shared by the node's datagram sockets of both families,
// that knows the forwarding grants, which family has a socket attached and what the authority's
// own monotonic clock says. Every forwarding path reaches its state through
// lock_authority_at_now, which advances the clock under the lock and turns a clock that ran
// backwards (or out of range), or a holder that left by an exception, into a failure that never
// clears: a dead authority is replaced with its network instance, never repaired.
//
// Grants live in 128 fixed slots named by (slot, generation); generations are never reused, so a
// stale reference is recognised by comparison. Two sorted indexes (alias and ingress), rebuilt
// from the slots after every change, make the datagram paths binary searches that allocate
// nothing.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/time.h"
#include "core/env/env.h"
#include "core/env/udp.h"
#include "core/net/socket/gate.h"
#include "core/net/socket/peer_addr.h"

namespace velmora::net::socket {

using PeerKey = std::array<uint8_t, 32>;
using RelayId = uint64_t;
__extension__ typedef unsigned __int128 u128;

inline constexpr std::size_t kGrantSlots = 128;
inline constexpr std::size_t kLocalGrantSlots = 64;
inline constexpr Duration kGrantIdle{60, 0};
inline constexpr Duration kPendingGrantLife{8, 0};
inline constexpr uint64_t kLocalRateBits = 512'000;  // 64,000 bytes per second
inline constexpr std::size_t kLargestDatagram = 65'527;
inline constexpr u128 kBitNanosPerByte = u128{8} * 1'000'000'000u;
inline constexpr u128 kAllowanceCapacity = u128{kLargestDatagram} * kBitNanosPerByte;

enum class ForwardingError : uint8_t {
    Poisoned,
    ClockRegressed,
    ClockOverflow,
    GenerationExhausted,
    AliasExhausted,
    ConsentExhausted,
    NoConsent,
    NoCurrentRoute,
};
std::string_view forwarding_error_text(ForwardingError e);

enum class ForwardConsent : uint8_t { Allow = 0, NeverRelayMe = 1, RelayOnly = 2 };

struct ForwarderPeer {
    PeerKey key{};
    friend bool operator==(const ForwarderPeer&, const ForwarderPeer&) = default;
};
struct ForwarderRelay {
    RelayId id = 0;
    friend bool operator==(const ForwarderRelay&, const ForwarderRelay&) = default;
};
using Forwarder = std::variant<ForwarderPeer, ForwarderRelay>;

enum class Confirmation : uint8_t { Pending = 0, Confirmed = 1, Absent = 2 };

// The body of a Local grant and the request that installs it.
struct LocalRoute {
    SocketAddr forwarder_addr;
    uint64_t token = 0;
    Forwarder forwarder;
    Confirmation confirmation = Confirmation::Absent;
    PeerKey peer{};
    // With a confirmation state: 16 bytes, the relay id, the session's second id (both
    // little-endian u64 here, as the relay sends them).
    std::array<uint8_t, 32> session{};
};

struct TransitSide {
    SocketAddr address;
    PeerKey key{};
    uint64_t token = 0;
    friend bool operator==(const TransitSide&, const TransitSide&) = default;
};

struct LocalGrant {
    Alias alias{};
    LocalRoute route;
};
struct TransitGrant {
    TransitSide first;
    TransitSide second;
    uint16_t rate = 0;  // kbit/s
};

struct Allowance {
    u128 credit = kAllowanceCapacity;  // bit-nanoseconds
    Instant refilled;
};

struct Grant {
    Instant active_at;
    Allowance allowance;
    std::optional<Instant> expires_at;
    uint64_t generation = 0;
    uint8_t slot = 0;
    std::variant<LocalGrant, TransitGrant> kind;

    const LocalGrant* local() const { return std::get_if<LocalGrant>(&kind); }
    LocalGrant* local() { return std::get_if<LocalGrant>(&kind); }
    const TransitGrant* transit() const { return std::get_if<TransitGrant>(&kind); }
};

struct AliasEntry {
    Alias alias{};
    uint64_t generation = 0;
    uint8_t slot = 0;
};

struct IngressEntry {
    SocketAddr address;
    uint64_t token = 0;
    uint8_t transit = 0;  // 0 Local, 1 Transit
    uint8_t side = 0;     // Transit: 1 the first side, 0 the second
    uint64_t generation = 0;
    uint8_t slot = 0;
};

struct FamilyAttachment {
    SocketAddr binding;
    std::weak_ptr<env::EnvUdp> socket;
};

struct AuthorityState {
    std::array<std::optional<Grant>, kGrantSlots> slots;
    std::array<std::optional<FamilyAttachment>, 2> attachments;  // 0 IPv4, 1 IPv6
    Instant clock;
    uint64_t consent_epoch = 1;
    uint64_t next_generation = 1;
    uint64_t next_alias = 1;
    std::vector<AliasEntry> alias_index;
    std::vector<IngressEntry> ingress_index;
    std::optional<ForwardingError> failure;
    ForwardConsent consent = ForwardConsent::Allow;
};

// Carries the bytes of one datagram to a relay over the stream connection the rendezvous client
// keeps to it (for relays the node cannot reach over UDP). Held by weak reference.
class StreamTransport {
  public:
    virtual ~StreamTransport() = default;
    virtual void carry_datagram(Bytes datagram) = 0;
};

struct StreamFallback {
    SocketAddr relay;
    std::weak_ptr<StreamTransport> transport;
};
struct TokenFallback {
    SocketAddr relay;
    std::vector<uint64_t> tokens;
    std::weak_ptr<StreamTransport> transport;
};

class RouteAuthority {
  public:
    RouteAuthority(env::EnvHandle env, ForwardConsent consent);

    env::EnvHandle env;

    // The state lock. `lock_poisoned` is set when a holder left by an exception.
    std::mutex mu;
    bool lock_poisoned = false;
    AuthorityState state;

    SocketGate gate;

    std::mutex fallback_mu;
    std::vector<StreamFallback> relay_fallbacks;
    std::vector<TokenFallback> token_fallbacks;
};

// Holds the state lock; when an exception leaves while it is held, the lock is left poisoned.
class AuthorityGuard {
  public:
    AuthorityGuard(RouteAuthority& a, std::unique_lock<std::mutex> lock);
    AuthorityGuard(AuthorityGuard&&) noexcept = default;
    AuthorityGuard& operator=(AuthorityGuard&&) = delete;
    ~AuthorityGuard();

    AuthorityState& operator*() { return authority_->state; }
    AuthorityState* operator->() { return &authority_->state; }
    RouteAuthority& authority() { return *authority_; }
    void unlock() {
        if (lock_.owns_lock()) lock_.unlock();
    }

  private:
    RouteAuthority* authority_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
};

std::shared_ptr<RouteAuthority> new_route_authority(env::EnvHandle env, ForwardConsent consent);

std::expected<AuthorityGuard, ForwardingError> lock_authority_at_now(RouteAuthority& a);

// Sets the sticky failure to Poisoned (unless the lock itself is poisoned): a lock that guards
// receive state depending on the authority was left by an exception.
void mark_authority_poisoned(RouteAuthority& a);

bool grant_is_stale(const Grant& g, Instant now);

enum class IngressTaken : uint8_t { Taken };
struct GrantRef {
    uint64_t generation = 0;
    uint8_t slot = 0;
    friend bool operator==(const GrantRef&, const GrantRef&) = default;
};
std::expected<void, IngressTaken> check_ingress_free(const std::vector<IngressEntry>& index,
                                                     const SocketAddr& address, uint64_t token,
                                                     std::optional<GrantRef> owner);
void rebuild_grant_indexes(AuthorityState& s);

// Index look-ups (nullptr when absent).
const AliasEntry* find_alias(const AuthorityState& s, const Alias& alias);
const IngressEntry* find_ingress(const AuthorityState& s, const SocketAddr& address,
                                 uint64_t token);
// The grant an index entry names, when the slot still holds that very grant.
Grant* grant_at(AuthorityState& s, uint8_t slot, uint64_t generation);

// The attachment of a family (0 IPv4, 1 IPv6) when present and its socket still alive.
struct LiveAttachment {
    SocketAddr binding;
    std::shared_ptr<env::EnvUdp> socket;
};
std::optional<LiveAttachment> live_attachment(const AuthorityState& s, std::size_t family);
inline std::size_t family_index(const SocketAddr& a) {
    return a.is_v4() ? 0 : 1;
}

struct ConnectionRoute {
    struct Direct {
        SocketAddr observed;
    };
    struct ViaPeer {
        uint64_t generation;
        uint8_t slot;
        PeerKey forwarder;
    };
    struct ViaRelay {
        uint64_t generation;
        uint8_t slot;
        RelayId relay;
    };
    PeerKey peer{};
    std::variant<Direct, ViaPeer, ViaRelay> path;
    std::optional<std::pair<uint64_t, uint64_t>> session_ids;
};
std::expected<ConnectionRoute, ForwardingError> route_for_connection(RouteAuthority& a,
                                                                     uint8_t family,
                                                                     const SocketAddr& observed,
                                                                     const PeerKey& peer);

// The two u64 identifiers at the end of a session value (relay id, second id).
std::pair<uint64_t, uint64_t> session_ids(const std::array<uint8_t, 32>& session);

bool has_stream_fallback(RouteAuthority& a, const SocketAddr& address);
void set_stream_fallbacks(RouteAuthority& a, std::vector<StreamFallback> per_relay,
                          std::vector<TokenFallback> per_token);

// ---- pacing, shared by the send and receive paths ----

struct RouteTicket {
    uint64_t generation = 0;
    uint8_t slot = 0;
    LiveAttachment attachment;
    SocketAddr destination;
    uint64_t token = 0;
    Instant time;
};

// Refills and charges the grant's allowance at the authority's clock; nullopt when paced out.
std::optional<RouteTicket> pace_route(AuthorityState& s, Grant& g, std::size_t cost,
                                      LiveAttachment attachment, SocketAddr destination,
                                      uint64_t token);
void touch_route(RouteAuthority& a, const RouteTicket& t);

}  // namespace velmora::net::socket
