#include "testing/sim_net.h"

#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <deque>
#include <random>
#include <tuple>

#include "core/env/beacon.h"
#include "core/env/stream.h"
#include "core/env/udp_io.h"

namespace velmora::testing {

using namespace velmora::env;

namespace {

struct SimDatagram {
    SocketAddr from;
    SocketAddr to;
    Bytes bytes;
};

bool unspecified(const IpAddr& ip) {
    if (auto* v4 = std::get_if<Ipv4Addr>(&ip)) return v4->value() == 0;
    return std::get<Ipv6Addr>(ip) == Ipv6Addr{};
}

class SimUdp;
class SimBeacon;

}  // namespace

struct SimNet::Impl {
    std::mutex mu;
    std::shared_ptr<TestClock> clock;
    std::mt19937_64 rng;
    SimCounts counts;

    struct Network {
        LinkParams link;
        std::optional<std::size_t> gateway;  // the NAT whose inside this is
    };
    struct Mapping {
        SocketAddr inside;
        uint16_t port = 0;
        Instant last_used;
        std::set<IpAddr> ips;
        std::set<SocketAddr> peers;
    };
    using MappingKey = std::tuple<SocketAddr, std::optional<IpAddr>, std::optional<SocketAddr>>;
    struct Nat {
        NetId outside = 0;
        NetId inside = 0;
        IpAddr public_ip;
        NatParams p;
        std::map<MappingKey, Mapping> mappings;
        uint16_t next_port = 20000;
    };
    struct Host {
        NetId net = 0;
        std::vector<IpAddr> addrs;
        std::map<SocketAddr, std::weak_ptr<SimUdp>> udp;
        std::map<SocketAddr, Sender<std::unique_ptr<EnvStream>>> listeners;
        uint16_t next_port = 40000;
        std::weak_ptr<SimBeacon> beacon;
    };
    std::vector<Network> nets;
    std::vector<Nat> nats;
    std::vector<Host> hosts;

    bool chance(double p) { return p > 0 && std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    IoResult<std::shared_ptr<EnvUdp>> bind(std::shared_ptr<Impl> self, std::size_t host,
                                           SocketAddr local);
    void send(std::size_t host, SocketAddr local, const Transmit& t);
    void route(NetId net, SimDatagram d, Instant at, int depth);
    void forward(NetId net, SimDatagram d, Instant at, int depth);
    void outbound(Nat& n, SimDatagram d, Instant at, int depth);
    void inbound(Nat& n, SimDatagram d, Instant at, int depth);
    void deliver(Host& h, SimDatagram d, Instant at);
};

namespace {

class SimUdp final : public EnvUdp {
  public:
    SimUdp(std::shared_ptr<SimNet::Impl> net, std::size_t host, SocketAddr local)
        : net_(std::move(net)), host_(host), local_(local), wake_(make_channel<char>(1)) {}
    ~SimUdp() override {
        std::lock_guard lock(net_->mu);
        net_->hosts[host_].udp.erase(local_);
    }

    void push(SimDatagram d) {
        {
            std::lock_guard lock(mu_);
            queue_.push_back(std::move(d));
        }
        (void)wake_.first.try_send('r');
    }

    asio::awaitable<IoResult<void>> udp_writable() override { co_return IoResult<void>{}; }
    IoResult<void> udp_try_send(const Transmit& t) override {
        if (!transmit_is_valid(t, local_.is_v4()))
            return io_fail(IoKind::InvalidInput, kUdpInvalidTransmit);
        net_->send(host_, local_, t);
        counts_.bytes_out += t.contents.size();
        counts_.datagrams_out += segment_count(t.contents.size(), t.segment_size);
        return {};
    }
    IoResult<void> udp_send_with_hops(const Transmit& t, uint8_t) override {
        return udp_try_send(t);
    }
    asio::awaitable<IoResult<std::size_t>> udp_recv(std::shared_ptr<RecvSlot> slot) override {
        if (slot->buffers.size() != 1 || slot->meta.size() != 1)
            co_return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        for (;;) {
            auto r = udp_try_recv(slot->buffers[0], slot->meta[0]);
            if (r || r.error().kind != IoKind::WouldBlock) co_return r;
            co_await udp_readable();
        }
    }
    // Consecutive datagrams of one source and one size come out as one aggregate, the last one
    // possibly shorter, as the kernel's receive coalescing gives them.
    IoResult<std::size_t> udp_try_recv(Bytes& buffer, RecvMeta& meta) override {
        if (buffer.size() < kUdpRecvSlab) return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        std::lock_guard lock(mu_);
        if (queue_.empty()) return os_fail(EAGAIN);
        SimDatagram first = std::move(queue_.front());
        queue_.pop_front();
        std::copy(first.bytes.begin(), first.bytes.end(), buffer.begin());
        std::size_t stride = first.bytes.size(), len = stride, count = 1;
        while (stride != 0 && !queue_.empty() && count < kUdpSegments) {
            const SimDatagram& next = queue_.front();
            if (next.from != first.from || next.to != first.to || next.bytes.empty() ||
                next.bytes.size() > stride)
                break;
            bool shorter = next.bytes.size() < stride;
            std::copy(next.bytes.begin(), next.bytes.end(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(len));
            len += next.bytes.size();
            ++count;
            queue_.pop_front();
            if (shorter) break;
        }
        meta = RecvMeta{first.from, len, stride, std::nullopt, ip_of(first.to)};
        counts_.bytes_in += len;
        counts_.datagrams_in += count;
        return std::size_t{1};
    }
    asio::awaitable<IoResult<void>> udp_readable() override {
        {
            std::lock_guard lock(mu_);
            if (!queue_.empty()) co_return IoResult<void>{};
        }
        (void)co_await wake_.second.async_wait_ready(asio::use_awaitable);
        (void)wake_.second.try_receive();
        co_return IoResult<void>{};
    }
    IoResult<SocketAddr> udp_local_addr() override { return local_; }
    std::size_t udp_max_receive_segments() override { return kUdpSegments; }
    bool udp_may_fragment() override { return false; }
    std::size_t udp_max_gso_segments() override { return kUdpSegments; }
    UdpCounts udp_counts() override {
        std::lock_guard lock(mu_);
        return counts_;
    }

  private:
    std::shared_ptr<SimNet::Impl> net_;
    std::size_t host_;
    SocketAddr local_;
    std::mutex mu_;
    std::deque<SimDatagram> queue_;
    std::pair<Sender<char>, Receiver<char>> wake_;
    UdpCounts counts_;
};

// The LAN beacon socket of a host: one broadcast domain per network segment. A beacon to the
// broadcast address (or the segment's x.y.z.255) reaches every other host of the segment with a
// beacon socket open; one to a unicast address reaches that host only. Delivery waits for the
// segment's latency like any datagram.
class SimBeacon final : public LanBeaconSocket {
  public:
    SimBeacon(std::shared_ptr<SimNet::Impl> net, std::size_t host)
        : net_(std::move(net)), host_(host), queue_(make_channel<BeaconDatagram>(256)) {}

    IoResult<void> beacon_send(BeaconTarget target, ByteView datagram) override {
        std::vector<std::weak_ptr<SimBeacon>> to;
        Instant at;
        {
            std::lock_guard lock(net_->mu);
            auto& me = net_->hosts[host_];
            if (std::find(me.addrs.begin(), me.addrs.end(), IpAddr(target.source)) ==
                me.addrs.end())
                return os_fail(EADDRNOTAVAIL);
            senders_.insert(target.source);
            bool broadcast =
                target.destination.value() == 0xffffffffu || target.destination.octets[3] == 255;
            for (std::size_t i = 0; i < net_->hosts.size(); ++i) {
                auto& h = net_->hosts[i];
                if (i == host_ || h.net != me.net) continue;
                bool hit = broadcast || std::find(h.addrs.begin(), h.addrs.end(),
                                                  IpAddr(target.destination)) != h.addrs.end();
                if (hit) to.push_back(h.beacon);
            }
            at = saturating_add(net_->clock->now(), net_->nets[me.net].link.latency);
        }
        auto d = std::make_shared<BeaconDatagram>(
            BeaconDatagram{Bytes(datagram.begin(), datagram.end()),
                           SocketAddr::v4(target.source.octets, kBeaconPort)});
        for (auto& w : to)
            net_->clock->arm(at, [w, d] {
                if (auto b = w.lock()) b->push(*d);
            });
        return {};
    }
    void beacon_retain(std::vector<Ipv4Addr> keep) override {
        std::lock_guard lock(net_->mu);
        std::erase_if(senders_, [&](const Ipv4Addr& a) {
            return std::find(keep.begin(), keep.end(), a) == keep.end();
        });
    }
    asio::awaitable<IoResult<BeaconDatagram>> beacon_recv() override {
        for (;;) {
            auto d = co_await queue_.second.async_receive(asio::use_awaitable);
            if (!d) co_return io_fail(IoKind::Other, "beacon socket closed");
            if (d->bytes.size() < kBeaconRecvBuffer) co_return std::move(*d);
        }
    }
    std::vector<Ipv4Addr> beacon_senders() override {
        std::lock_guard lock(net_->mu);
        return {senders_.begin(), senders_.end()};
    }
    void push(BeaconDatagram d) { (void)queue_.first.try_send(std::move(d)); }

  private:
    std::shared_ptr<SimNet::Impl> net_;
    std::size_t host_;
    std::set<Ipv4Addr> senders_;
    std::pair<Sender<BeaconDatagram>, Receiver<BeaconDatagram>> queue_;
};

class SimHostLink final : public TestNetworkHost {
  public:
    SimHostLink(std::shared_ptr<SimNet::Impl> net, std::size_t host)
        : net_(std::move(net)), host_(host) {}
    IoResult<std::shared_ptr<EnvUdp>> host_bind_udp(SocketAddr local) override {
        return net_->bind(net_, host_, local);
    }
    IoResult<std::unique_ptr<EnvStream>> host_connect_stream(SocketAddr to) override {
        std::optional<Sender<std::unique_ptr<EnvStream>>> server;
        {
            std::lock_guard lock(net_->mu);
            // Streams go out through NAT boxes (even where UDP is blocked), never in.
            std::set<SimNet::NetId> reachable;
            std::optional<SimNet::NetId> net = net_->hosts[host_].net;
            while (net) {
                reachable.insert(*net);
                auto gw = net_->nets[*net].gateway;
                net = gw ? std::optional(net_->nats[*gw].outside) : std::nullopt;
            }
            for (auto& h : net_->hosts) {
                if (!reachable.contains(h.net)) continue;
                auto it = h.listeners.find(to);
                if (it != h.listeners.end()) server.emplace(it->second);
            }
        }
        if (!server) return os_fail(ECONNREFUSED);
        auto [mine, theirs] = make_memory_stream_pair();
        if (server->try_send(std::move(theirs)) != SendStatus::Sent) return os_fail(ECONNREFUSED);
        return std::move(mine);
    }

    IoResult<std::shared_ptr<LanBeaconSocket>> host_bind_beacon() override {
        std::lock_guard lock(net_->mu);
        auto& h = net_->hosts[host_];
        if (!h.beacon.expired()) return os_fail(EADDRINUSE);
        auto b = std::make_shared<SimBeacon>(net_, host_);
        h.beacon = b;
        return std::shared_ptr<LanBeaconSocket>(b);
    }

  private:
    std::shared_ptr<SimNet::Impl> net_;
    std::size_t host_;
};

}  // namespace

IoResult<std::shared_ptr<EnvUdp>> SimNet::Impl::bind(std::shared_ptr<Impl> self, std::size_t host,
                                                     SocketAddr local) {
    std::lock_guard lock(mu);
    Host& h = hosts[host];
    IpAddr ip = ip_of(local);
    bool wildcard = unspecified(ip);
    if (!wildcard && std::find(h.addrs.begin(), h.addrs.end(), ip) == h.addrs.end())
        return os_fail(EADDRNOTAVAIL);
    auto clashes = [&](uint16_t port) {
        for (auto& [addr, sock] : h.udp)
            if (!sock.expired() && addr.family == local.family && addr.port == port &&
                (wildcard || unspecified(ip_of(addr)) || ip_of(addr) == ip))
                return true;
        return false;
    };
    if (local.port == 0) {
        do {
            local.port = h.next_port++;
        } while (clashes(local.port));
    } else if (clashes(local.port)) {
        return os_fail(EADDRINUSE);
    }
    auto s = std::make_shared<SimUdp>(std::move(self), host, local);
    h.udp[local] = s;
    return std::shared_ptr<EnvUdp>(s);
}

void SimNet::Impl::send(std::size_t host, SocketAddr local, const Transmit& t) {
    std::lock_guard lock(mu);
    Host& h = hosts[host];
    SocketAddr from = local;
    if (unspecified(ip_of(local))) {
        auto it = std::find_if(h.addrs.begin(), h.addrs.end(),
                               [&](const IpAddr& a) { return is_v4(a) == local.is_v4(); });
        if (it == h.addrs.end()) {
            ++counts.no_route;
            return;
        }
        from = socket_addr(*it, local.port);
    }
    std::size_t step = t.segment_size ? *t.segment_size : t.contents.size();
    std::size_t offset = 0;
    Instant now = clock->now();
    do {
        std::size_t n = std::min(step, t.contents.size() - offset);
        auto begin = t.contents.begin() + static_cast<std::ptrdiff_t>(offset);
        route(
            h.net,
            SimDatagram{from, t.destination, Bytes(begin, begin + static_cast<std::ptrdiff_t>(n))},
            now, 0);
        offset += n;
    } while (offset < t.contents.size());
}

void SimNet::Impl::route(NetId net, SimDatagram d, Instant at, int depth) {
    if (depth > 8) {
        ++counts.no_route;
        return;
    }
    const LinkParams& link = nets[net].link;
    if (d.bytes.size() > link.payload_limit) {
        ++counts.too_large;
        return;
    }
    if (chance(link.loss)) {
        ++counts.lost;
        return;
    }
    at = saturating_add(at, link.latency);
    uint64_t jitter_ns = link.jitter.s * kNanosPerSec + link.jitter.ns;
    if (jitter_ns) at = saturating_add(at, Instant::from_nanos(rng() % (jitter_ns + 1)));
    if (chance(link.reorder)) at = saturating_add(at, link.latency);
    if (chance(link.duplicate)) {
        ++counts.duplicated;
        forward(net, d, at, depth);
    }
    forward(net, std::move(d), at, depth);
}

void SimNet::Impl::forward(NetId net, SimDatagram d, Instant at, int depth) {
    IpAddr dest = ip_of(d.to);
    for (auto& h : hosts) {
        if (h.net == net && std::find(h.addrs.begin(), h.addrs.end(), dest) != h.addrs.end()) {
            deliver(h, std::move(d), at);
            return;
        }
    }
    for (auto& n : nats) {
        if (n.outside == net && n.public_ip == dest) {
            inbound(n, std::move(d), at, depth);
            return;
        }
    }
    if (auto gw = nets[net].gateway) {
        Nat& n = nats[*gw];
        if (n.public_ip == dest && !n.p.hairpin) {
            ++counts.filtered;
            return;
        }
        if (n.public_ip == dest) {
            inbound(n, std::move(d), at, depth);
            return;
        }
        outbound(n, std::move(d), at, depth);
        return;
    }
    ++counts.no_route;
}

void SimNet::Impl::outbound(Nat& n, SimDatagram d, Instant at, int depth) {
    if (n.p.udp_blocked) {
        ++counts.filtered;
        return;
    }
    Instant now = clock->now();
    MappingKey key{d.from, std::nullopt, std::nullopt};
    if (n.p.mapping == NatBehaviour::AddressDependent) std::get<1>(key) = ip_of(d.to);
    if (n.p.mapping == NatBehaviour::AddressAndPortDependent) std::get<2>(key) = d.to;
    auto it = n.mappings.find(key);
    if (it != n.mappings.end() &&
        saturating_sub(now, it->second.last_used) >= n.p.mapping_timeout) {
        n.mappings.erase(it);
        it = n.mappings.end();
    }
    if (it == n.mappings.end()) {
        auto used = [&](uint16_t p) {
            for (auto& [k, m] : n.mappings)
                if (m.port == p) return true;
            return false;
        };
        uint16_t port = d.from.port;
        if (!n.p.port_preservation || used(port)) {
            do {
                port = n.next_port++;
                if (n.next_port == 0) n.next_port = 20000;
            } while (used(port));
        }
        it = n.mappings.emplace(key, Mapping{d.from, port, now, {}, {}}).first;
    }
    Mapping& m = it->second;
    m.last_used = now;
    m.ips.insert(ip_of(d.to));
    m.peers.insert(d.to);
    d.from = socket_addr(n.public_ip, m.port);
    route(n.outside, std::move(d), at, depth + 1);
}

void SimNet::Impl::inbound(Nat& n, SimDatagram d, Instant at, int depth) {
    if (n.p.udp_blocked) {
        ++counts.filtered;
        return;
    }
    Instant now = clock->now();
    for (auto& [key, m] : n.mappings) {
        if (m.port != d.to.port) continue;
        if (saturating_sub(now, m.last_used) >= n.p.mapping_timeout) break;
        bool pass =
            n.p.filtering == NatBehaviour::EndpointIndependent ||
            (n.p.filtering == NatBehaviour::AddressDependent && m.ips.contains(ip_of(d.from))) ||
            (n.p.filtering == NatBehaviour::AddressAndPortDependent && m.peers.contains(d.from));
        if (!pass) break;
        d.to = m.inside;
        route(n.inside, std::move(d), at, depth + 1);
        return;
    }
    ++counts.filtered;
}

void SimNet::Impl::deliver(Host& h, SimDatagram d, Instant at) {
    std::shared_ptr<SimUdp> target;
    auto it = h.udp.find(d.to);
    if (it != h.udp.end()) target = it->second.lock();
    if (!target) {
        SocketAddr any =
            socket_addr(d.to.is_v4() ? IpAddr(Ipv4Addr{}) : IpAddr(Ipv6Addr{}), d.to.port);
        auto w = h.udp.find(any);
        if (w != h.udp.end()) target = w->second.lock();
    }
    if (!target) {
        ++counts.no_route;
        return;
    }
    ++counts.delivered;
    std::weak_ptr<SimUdp> weak = target;
    auto shared = std::make_shared<SimDatagram>(std::move(d));
    clock->arm(at, [weak, shared] {
        if (auto s = weak.lock()) s->push(std::move(*shared));
    });
}

// ---- SimNet ----

std::shared_ptr<SimNet> SimNet::make(asio::io_context& io, uint64_t seed) {
    return std::make_shared<SimNet>(io, seed);
}

SimNet::SimNet(asio::io_context& io, uint64_t seed)
    : io_(io),
      clock_(std::make_shared<TestClock>()),
      flat_(TestEnv::make_net()),
      impl_(std::make_shared<Impl>()) {
    impl_->clock = clock_;
    impl_->rng.seed(seed);
    impl_->nets.push_back({});
}

SimNet::NetId SimNet::add_network(LinkParams link) {
    std::lock_guard lock(impl_->mu);
    impl_->nets.push_back({link, std::nullopt});
    return impl_->nets.size() - 1;
}

void SimNet::set_link(NetId net, LinkParams link) {
    std::lock_guard lock(impl_->mu);
    impl_->nets.at(net).link = link;
}

SimNet::NetId SimNet::add_nat(NetId outside, IpAddr public_ip, NatParams params,
                              LinkParams inside_link) {
    std::lock_guard lock(impl_->mu);
    impl_->nets.push_back({inside_link, impl_->nats.size()});
    NetId inside = impl_->nets.size() - 1;
    Impl::Nat n;
    n.outside = outside;
    n.inside = inside;
    n.public_ip = public_ip;
    n.p = params;
    impl_->nats.push_back(std::move(n));
    return inside;
}

NatParams& SimNet::nat(NetId inside) {
    std::lock_guard lock(impl_->mu);
    return impl_->nats.at(*impl_->nets.at(inside).gateway).p;
}

std::shared_ptr<TestEnv> SimNet::add_host(NetId net, std::vector<IpAddr> addresses, uint64_t seed) {
    auto env = TestEnv::make(io_.get_executor(), clock_, flat_, seed);
    std::size_t index;
    {
        std::lock_guard lock(impl_->mu);
        impl_->hosts.push_back({net, addresses, {}, {}, 40000, {}});
        index = impl_->hosts.size() - 1;
    }
    if (!addresses.empty()) env->address = addresses.front();
    env->local_addresses = addresses;
    env->host = std::make_shared<SimHostLink>(impl_, index);
    return env;
}

Receiver<std::unique_ptr<EnvStream>> SimNet::listen_stream(SocketAddr at) {
    auto [tx, rx] = make_channel<std::unique_ptr<EnvStream>>(64);
    std::lock_guard lock(impl_->mu);
    for (auto& h : impl_->hosts)
        if (std::find(h.addrs.begin(), h.addrs.end(), ip_of(at)) != h.addrs.end())
            h.listeners.insert_or_assign(at, std::move(tx));
    return std::move(rx);
}

std::size_t SimNet::drain() {
    return testing::drain(io_);
}

bool SimNet::run_until(const std::function<bool()>& done, Duration limit) {
    Instant end = saturating_add(clock_->now(), limit);
    for (;;) {
        drain();
        if (done()) return true;
        Instant now = clock_->now();
        auto next = clock_->next_deadline();
        if (!next || *next > end) {
            if (now < end) clock_->advance(saturating_sub(end, now));
            drain();
            return done();
        }
        clock_->advance(saturating_sub(*next, now));
    }
}

void SimNet::run_for(Duration d) {
    run_until([] { return false; }, d);
}

SimCounts SimNet::counts() {
    std::lock_guard lock(impl_->mu);
    return impl_->counts;
}

}  // namespace velmora::testing
