#include "core/net/quic/endpoint.h"

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <algorithm>

#include "core/env/net_addr.h"
#include "core/net/socket/peer_addr.h"

namespace velmora::net::quic {

namespace {
constexpr std::size_t kShortDcidLen = 8;
constexpr std::size_t kRecvSlots = 8;
constexpr std::size_t kRecvSlotSize = 65'536;

PathAddr path_addr(const SocketAddr& a) {
    PathAddr p;
    p.len = env::to_sockaddr(a, p.addr);
    return p;
}
}  // namespace

Endpoint::Endpoint(std::shared_ptr<const QuicSetup> setup,
                   std::shared_ptr<socket::DatagramSocket> socket, EndpointKeys keys,
                   uint16_t payload_ceiling)
    : setup_(std::move(setup)),
      socket_(std::move(socket)),
      keys_(std::move(keys)),
      reset_key_(std::make_shared<const Secret<32>>(keys_.reset_key.clone())),
      ceiling_(payload_ceiling) {
    // The reset key lives on in the connections' shared copy; the record's own copies go now.
    keys_.reset_key.wipe();
    keys_.rng_seed.wipe();
    keys_.token_key.wipe();
}

ConnectionParams Endpoint::params(const SocketAddr& remote, bool dialler) const {
    ConnectionParams p;
    p.setup = setup_;
    p.transport = dialler ? setup_->keepalive_transport : setup_->plain_transport;
    p.cid_random = keys_.cid_random;
    p.dcid_random = keys_.dcid_random;
    p.reset_key = reset_key_;
    // A packet to a route alias is forwarded, and over a relay's stream fallback a frame carries
    // at most 1,280 bytes with the 9-byte forwarding header: such connections stay at 1,271 bytes
    // and do not probe for more.
    auto kind = socket::classify_peer_addr(remote);
    bool alias = kind && std::holds_alternative<socket::RouteAlias>(*kind);
    p.payload_ceiling = alias ? std::min(ceiling_, kAliasPayloadCeiling) : ceiling_;
    p.local = path_addr(socket_->local_addr());
    p.remote = path_addr(remote);
    return p;
}

void Endpoint::index(ConnId id) {
    for (const auto& cid : conns_.at(id).first->local_ids()) by_cid_[cid] = id;
}

std::expected<Endpoint::ConnId, std::string> Endpoint::dial(const SocketAddr& to,
                                                            const crypto::Ed25519Public& pin) {
    auto c = Connection::dial(params(to, true), pin, setup_->env->env_monotonic_now());
    if (!c) return std::unexpected(c.error());
    ConnId id = next_id_++;
    conns_.emplace(id, std::make_pair(std::move(*c), to));
    const Instant started = setup_->env->env_monotonic_now();
    dials_[id] = Dial{started, saturating_add(started, kHandshakeDeadline)};
    index(id);
    rearm();
    return id;
}

Connection* Endpoint::connection(ConnId id) {
    auto it = conns_.find(id);
    return it == conns_.end() ? nullptr : it->second.first.get();
}

void Endpoint::route(const SocketAddr& from, ByteView packet) {
    ngtcp2_version_cid vc{};
    int rv = ngtcp2_pkt_decode_version_cid(&vc, packet.data(), packet.size(), kShortDcidLen);
    if (rv != 0) return;
    Bytes dcid(vc.dcid, vc.dcid + vc.dcidlen);
    const Instant now = setup_->env->env_monotonic_now();
    if (auto it = by_cid_.find(dcid); it != by_cid_.end()) {
        auto& entry = conns_.at(it->second);
        entry.first->read(packet, now);
        index(it->second);
        return;
    }
    for (auto& a : attempts_) {
        if (a.dcid == dcid) {
            // Packets past an attempt's or all attempts' buffer are dropped.
            if (a.bytes + packet.size() > kAttemptBuffer ||
                attempt_bytes_ + packet.size() > kAllAttemptsBuffer) {
                return;
            }
            a.packets.emplace_back(packet.begin(), packet.end());
            a.bytes += packet.size();
            attempt_bytes_ += packet.size();
            return;
        }
    }
    ngtcp2_pkt_hd hd{};
    if (vc.version != NGTCP2_PROTO_VER_V1 ||
        ngtcp2_accept(&hd, packet.data(), packet.size()) != 0) {
        return;
    }
    if (closed_ || attempts_.size() >= kMaxWaitingAttempts ||
        attempt_bytes_ + packet.size() > kAllAttemptsBuffer) {
        Bytes buf(1'200);
        auto n =
            ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid,
                                                 &hd.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
        ++refused_;
        if (n > 0) {
            buf.resize(static_cast<std::size_t>(n));
            send_packets(from, {std::move(buf)});
        }
        return;
    }
    Attempt a;
    a.from = from;
    a.dcid = std::move(dcid);
    a.packets.emplace_back(packet.begin(), packet.end());
    a.bytes = packet.size();
    attempt_bytes_ += a.bytes;
    attempts_.push_back(std::move(a));
}

std::optional<Endpoint::ConnId> Endpoint::accept() {
    if (attempts_.empty()) return std::nullopt;
    Attempt a = std::move(attempts_.front());
    attempts_.pop_front();
    attempt_bytes_ -= a.bytes;
    auto c = Connection::accept(params(a.from, false), a.packets.front());
    if (!c) return std::nullopt;
    ConnId id = next_id_++;
    conns_.emplace(id, std::make_pair(std::move(*c), a.from));
    const Instant now = setup_->env->env_monotonic_now();
    for (const auto& p : a.packets) conns_.at(id).first->read(p, now);
    index(id);
    send_packets(a.from, conns_.at(id).first->write(now));
    return id;
}

void Endpoint::refuse() {
    if (attempts_.empty()) return;
    Attempt a = std::move(attempts_.front());
    attempts_.pop_front();
    attempt_bytes_ -= a.bytes;
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, a.packets.front().data(), a.packets.front().size()) != 0) return;
    Bytes buf(1'200);
    auto n = ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid,
                                                  &hd.dcid, NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    ++refused_;
    if (n > 0) {
        buf.resize(static_cast<std::size_t>(n));
        send_packets(a.from, {std::move(buf)});
    }
}

void Endpoint::send_packets(const SocketAddr& to, std::vector<Bytes> packets) {
    // Consecutive packets of one size go out as one segmented transmit (the last of a run may be
    // shorter), within the segment count and the family's payload limit.
    const std::size_t limit = socket::family_payload_limit(to.is_v4());
    const std::size_t max_segments =
        std::max<std::size_t>(1, std::min(kMaxSegments, socket_->max_tx_segments()));
    std::size_t i = 0;
    while (i < packets.size()) {
        const std::size_t size = packets[i].size();
        Bytes contents = std::move(packets[i]);
        std::size_t segments = 1;
        ++i;
        while (i < packets.size() && segments < max_segments &&
               contents.size() + packets[i].size() <= limit && packets[i].size() <= size) {
            bool last = packets[i].size() < size;
            contents.insert(contents.end(), packets[i].begin(), packets[i].end());
            ++segments;
            ++i;
            if (last) break;
        }
        env::Transmit t{to, std::nullopt, std::move(contents),
                        segments > 1 ? std::optional<std::size_t>(size) : std::nullopt,
                        std::nullopt};
        // A refused transmit is a lost packet: QUIC recovers it.
        (void)socket_->try_send(std::move(t));
    }
}

void Endpoint::poll() {
    std::vector<Bytes> buffers(kRecvSlots, Bytes(kRecvSlotSize));
    std::vector<std::span<uint8_t>> slots(buffers.begin(), buffers.end());
    std::vector<env::RecvMeta> meta(kRecvSlots);
    for (;;) {
        auto r = socket_->try_recv(slots, meta);
        if (!r || r->kind == socket::RecvPoll::Kind::WouldBlock) break;
        if (r->kind == socket::RecvPoll::Kind::Yield) continue;
        for (std::size_t i = 0; i < r->count; ++i) {
            const auto& m = meta[i];
            std::size_t stride = m.stride ? m.stride : m.len;
            for (std::size_t off = 0; off < m.len; off += stride) {
                route(m.source, ByteView(buffers[i].data() + off, std::min(stride, m.len - off)));
            }
        }
    }
    flush();
}

std::optional<std::expected<Endpoint::ConnId, HandshakeError>> Endpoint::dial_result(ConnId id) {
    auto d = dials_.find(id);
    auto c = conns_.find(id);
    if (d == dials_.end() || c == conns_.end()) return std::nullopt;
    Connection& conn = *c->second.first;
    auto drop = [&](HandshakeError e) {
        for (auto it = by_cid_.begin(); it != by_cid_.end();) {
            it = it->second == id ? by_cid_.erase(it) : std::next(it);
        }
        dials_.erase(d);
        conns_.erase(c);
        return std::optional<std::expected<ConnId, HandshakeError>>(std::unexpected(std::move(e)));
    };
    if (d->second.fired) return drop({HandshakeError::Kind::TimedOut, {}});
    if (conn.failed()) return drop({HandshakeError::Kind::Transport, conn.error()});
    if (!conn.authenticated()) return std::nullopt;
    const Instant now = setup_->env->env_monotonic_now();
    if (now < d->second.started) {
        conn.close(0, "clock regressed", now);
        send_packets(c->second.second, conn.write(now));
        return drop({HandshakeError::Kind::ClockRegressed, {}});
    }
    if (now >= d->second.deadline) {
        conn.close(0, "handshake deadline", now);
        send_packets(c->second.second, conn.write(now));
        return drop({HandshakeError::Kind::TimedOut, {}});
    }
    dials_.erase(d);
    return std::optional<std::expected<ConnId, HandshakeError>>(id);
}

void Endpoint::flush() {
    const Instant now = setup_->env->env_monotonic_now();
    for (auto& [id, d] : dials_) {
        if (now >= d.deadline) d.fired = true;
    }
    for (auto& [id, entry] : conns_) {
        auto& c = *entry.first;
        if (c.expiry() <= now) c.handle_expiry(now);
        for (;;) {
            auto pkts = c.write(now);
            if (pkts.empty()) break;
            bool full = pkts.size() >= kMaxSegments;
            send_packets(entry.second, std::move(pkts));
            if (!full) break;
        }
        index(id);
    }
    // Closed connections stay for their closing period, then leave; a dial whose outcome is not
    // yet taken stays until dial_result() takes it.
    std::vector<ConnId> gone;
    for (auto& [id, entry] : conns_) {
        if (!entry.first->failed() || dials_.contains(id)) continue;
        auto [it, fresh] =
            leaving_.try_emplace(id, saturating_add(now, entry.first->closing_period()));
        if (!fresh && now >= it->second) gone.push_back(id);
    }
    for (ConnId id : gone) {
        for (auto it = by_cid_.begin(); it != by_cid_.end();) {
            it = it->second == id ? by_cid_.erase(it) : std::next(it);
        }
        leaving_.erase(id);
        conns_.erase(id);
    }
    rearm();
}

void Endpoint::close(std::string_view reason) {
    closed_ = true;
    while (!attempts_.empty()) refuse();
    const Instant now = setup_->env->env_monotonic_now();
    for (auto& [id, entry] : conns_) {
        if (!entry.first->failed()) entry.first->close(0, reason, now);
    }
    flush();
}

void Endpoint::start() {
    started_ = true;
    setup_->env->env_spawn(receive_loop(weak_from_this(), socket_.get()));
    rearm();
}

asio::awaitable<void> Endpoint::receive_loop(std::weak_ptr<Endpoint> self,
                                             socket::DatagramSocket* socket) {
    // The loop holds no share of the socket: its wait lives in the socket, and a share would keep
    // both alive for ever. The endpoint owns the socket, so a live endpoint means a live socket.
    for (;;) {
        if (self.expired()) co_return;
        co_await socket->async_wait_readable();
        auto ep = self.lock();
        if (!ep) co_return;
        ep->poll();
    }
}

void Endpoint::rearm() {
    if (!started_) return;
    // A timer that is already due would complete inside the spawn and recurse: it waits for the
    // clock to move on by at least a nanosecond.
    Instant at =
        std::max(next_expiry(), saturating_add(setup_->env->env_monotonic_now(), Duration{0, 1}));
    if (at >= armed_) return;
    // An earlier expiry gets a sleeper of its own; the later one finds nothing due and ends.
    armed_ = at;
    setup_->env->env_spawn(timer(weak_from_this(), setup_->env, at));
}

asio::awaitable<void> Endpoint::timer(std::weak_ptr<Endpoint> self, env::EnvHandle env,
                                      Instant at) {
    co_await env->env_sleep_until(at);
    auto ep = self.lock();
    if (!ep) co_return;
    if (ep->armed_ == at) ep->armed_ = Instant::max();
    ep->flush();
}

Instant Endpoint::next_expiry() const {
    Instant e = Instant::max();
    for (const auto& [id, entry] : conns_) e = std::min(e, entry.first->expiry());
    for (const auto& [id, d] : dials_) {
        if (!d.fired) e = std::min(e, d.deadline);
    }
    for (const auto& [id, at] : leaving_) e = std::min(e, at);
    return e;
}

}  // namespace velmora::net::quic
