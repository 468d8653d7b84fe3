// A simulated datagram network for tests of the network layers: hosts with IPv4 and IPv6
// addresses, each with its own TestEnv, all on one manual clock; network segments whose links add
// latency, jitter, loss, duplication and reordering drawn from one seeded source and drop what is
// above their payload limit; NAT boxes between an inside and an outside segment with selectable
// mapping and filtering, port preservation, a mapping time-out, no hairpin by default and a "UDP
// blocked" switch; stream endpoints routed the same way. Delivery is a timer on the shared clock,
// so nothing arrives before the test lets time pass. See testing/README.md.
#pragma once

#include <asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/channel.h"
#include "core/env/env_rng.h"
#include "testing/test_env.h"

namespace velmora::testing {

struct LinkParams {
    Duration latency{0, 1'000'000};  // 1 ms
    Duration jitter{};               // up to this much more, uniformly
    double loss = 0;                 // each a probability in [0, 1]
    double duplicate = 0;
    double reorder = 0;  // this share is held back one more latency
    std::size_t payload_limit = 65'527;
};

enum class NatBehaviour : uint8_t {
    EndpointIndependent,
    AddressDependent,
    AddressAndPortDependent
};

struct NatParams {
    NatBehaviour mapping = NatBehaviour::EndpointIndependent;
    NatBehaviour filtering = NatBehaviour::EndpointIndependent;
    bool port_preservation = false;
    Duration mapping_timeout{30, 0};
    bool hairpin = false;
    bool udp_blocked = false;
};

struct SimCounts {
    uint64_t delivered = 0;
    uint64_t lost = 0;
    uint64_t duplicated = 0;
    uint64_t too_large = 0;
    uint64_t no_route = 0;
    uint64_t filtered = 0;  // refused by a NAT's filter, its UDP block, or an expired mapping
};

class SimNet : public std::enable_shared_from_this<SimNet> {
  public:
    using NetId = std::size_t;
    static constexpr NetId kInternet = 0;

    static std::shared_ptr<SimNet> make(asio::io_context& io, uint64_t seed = 1);
    SimNet(asio::io_context& io, uint64_t seed);

    TestClock& clock() { return *clock_; }
    std::shared_ptr<TestClock> shared_clock() { return clock_; }

    // A new segment, joined to the others only through NAT boxes.
    NetId add_network(LinkParams link = {});
    void set_link(NetId net, LinkParams link);
    // A NAT box on `outside` at `public_ip`; answers its inside segment.
    NetId add_nat(NetId outside, env::IpAddr public_ip, NatParams params = {},
                  LinkParams inside_link = {});
    // The settings of the NAT whose inside segment is `inside` (e.g. to block UDP later).
    NatParams& nat(NetId inside);
    // A host on `net` with these addresses (the first of a family is its source by default).
    std::shared_ptr<TestEnv> add_host(NetId net, std::vector<env::IpAddr> addresses, uint64_t seed);
    // A stream server at `at` (an address of some host): connects that reach it arrive here.
    Receiver<std::unique_ptr<env::EnvStream>> listen_stream(SocketAddr at);

    // Runs every ready handler; never waits.
    std::size_t drain();
    // Until `done` holds: drain, and when nothing is ready move the clock to the next due timer;
    // false when `limit` of virtual time passed first.
    bool run_until(const std::function<bool()>& done, Duration limit);
    // Lets `d` of virtual time pass, deadline by deadline, draining after each.
    void run_for(Duration d);

    SimCounts counts();

    struct Impl;

  private:
    asio::io_context& io_;
    std::shared_ptr<TestClock> clock_;
    std::shared_ptr<TestNet> flat_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::testing
