#include "core/env/udp.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <variant>

#include "base/log.h"
#include "core/env/udp_io.h"

#ifndef UDP_SEGMENT
#define UDP_SEGMENT 103
#endif
#ifndef UDP_GRO
#define UDP_GRO 104
#endif

namespace velmora::env {

std::size_t segment_count(std::size_t len, std::optional<std::size_t> segment_size) {
    if (!segment_size || *segment_size == 0) return 1;
    return len / *segment_size + (len % *segment_size != 0 ? 1 : 0);
}

namespace {
auto& log() {
    static auto l = logger("env");
    return l;
}
}  // namespace

bool refusal_warns(std::optional<Instant> last_warning, Instant now) {
    if (!last_warning) return true;
    if (now < *last_warning) return false;
    return saturating_sub(now, *last_warning) >= Duration{60, 0};
}

bool transmit_is_valid(const Transmit& t, bool socket_v4) {
    if (t.destination.is_v4() != socket_v4) return false;
    if (t.destination.is_v6() && Ipv6Addr{t.destination.ip}.is_v4_mapped()) return false;
    if (t.src_ip) {
        if (is_v4(*t.src_ip) != t.destination.is_v4()) return false;
        if (auto* v6 = std::get_if<Ipv6Addr>(&*t.src_ip); v6 && v6->is_v4_mapped()) return false;
    }
    // The whole datagram (or, segmented, the whole send) must fit one IP packet: 65,507 payload
    // bytes under an IPv4 header, 65,527 under IPv6. The kernel would refuse more (EMSGSIZE).
    std::size_t limit = socket_v4 ? kUdpMaxPayloadV4 : kUdpMaxPayloadV6;
    std::size_t len = t.contents.size();
    if (len > limit) return false;
    if (t.segment_size) {
        std::size_t s = *t.segment_size;
        if (s == 0 || s > limit || s > len) return false;
        // More segments than the kernel takes in one send (EINVAL).
        if (segment_count(len, s) > kUdpSegments) return false;
    }
    return true;
}

std::size_t udp_gso_segments() {
    static const std::size_t n = [] {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return std::size_t{1};
        int seg = 1500;
        bool ok = ::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &seg, sizeof seg) == 0;
        ::close(fd);
        return ok ? kUdpSegments : std::size_t{1};
    }();
    return n;
}

// ---- the policy layer ----

struct SocketCore {
    struct Open {
        bool v4;
        uint32_t default_hops;
    };
    struct Failed {
        std::shared_ptr<const IoError> error;
    };

    std::unique_ptr<UdpIo> io;
    std::mutex tx_mu;  // serialises every send, with its hop override and restore
    std::variant<Open, Failed> tx;
    std::atomic<uint64_t> bytes_out{0}, bytes_in{0}, datagrams_out{0}, datagrams_in{0};

    // A new error carrying the shared failure, so the first failure's text reaches every caller.
    static IoError from_failure(const Failed& f) {
        return IoError::wrap(f.error->kind, "", f.error);
    }

    std::optional<IoError> failure() {
        std::lock_guard lock(tx_mu);
        if (auto* f = std::get_if<Failed>(&tx)) return from_failure(*f);
        return std::nullopt;
    }

    // Under tx_mu. The caller wakes the waiters once the lock is released.
    IoError fail_locked(IoError e) {
        Failed f{std::make_shared<const IoError>(std::move(e))};
        tx = f;
        return from_failure(f);
    }
};

namespace {

struct SendRestoreError {
    std::optional<IoError> operation;
    IoError restore;
    std::string text() const {
        std::string out;
        if (operation) out = "UDP operation failed (" + operation->display() + "); ";
        return out + "UDP hop restoration failed (" + restore.display() + ")";
    }
};

class PolicyUdp final : public EnvUdp {
  public:
    PolicyUdp(std::shared_ptr<SocketCore> core, MonoClock clock)
        : core_(std::move(core)), clock_(std::move(clock)) {}

    asio::awaitable<IoResult<void>> udp_writable() override {
        co_return co_await ready_or_failed(Interest::Writable);
    }

    IoResult<void> udp_try_send(const Transmit& t) override {
        auto r = send_transaction(t, 0);
        if (r) return r;
        const IoError& e = r.error();
        if (e.kind == IoKind::WouldBlock) return r;
        if (!e.is_os()) return r;
        // What the checks cannot see (a route's smaller MTU) the kernel refuses for a segmented
        // send: that is a fault of the caller's transmit, not a lost datagram.
        if (t.segment_size && (e.os_code == EMSGSIZE || e.os_code == EINVAL))
            return io_fail(IoKind::InvalidInput, kUdpInvalidTransmit);
        if (e.os_code == EMSGSIZE) return {};  // a too-large probe: lost silently
        Instant now = clock_();
        bool warn;
        {
            std::lock_guard lock(refusal_mu_);
            warn = refusal_warns(last_warning_, now);
            if (warn) last_warning_ = now;
        }
        if (warn)
            log()->warn("UDP send refused; datagrams are lost until it clears error={} to={}",
                        e.display(), to_string(t.destination));
        else
            log()->debug("UDP send refused; datagram lost error={} to={}", e.display(),
                         to_string(t.destination));
        return {};
    }

    asio::awaitable<IoResult<std::size_t>> udp_recv(std::shared_ptr<RecvSlot> slot) override {
        if (auto f = core_->failure()) co_return std::unexpected(*f);
        if (slot->buffers.size() != 1 || slot->meta.size() != 1 ||
            slot->buffers[0].size() < core_->io->io_receive_segments() * kUdpMaxPayloadV6)
            co_return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        for (;;) {
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto ready = co_await ready_or_failed(Interest::Readable);
                if (!ready) co_return std::unexpected(ready.error());
                RecvMeta& m = slot->meta[0];
                auto got = core_->io->io_try_recv(slot->buffers[0], m);
                if (got) {
                    if (!aggregate_is_valid(*got, m, slot->buffers[0].size()))
                        co_return io_fail(IoKind::InvalidData, kUdpBadAggregate);
                    core_->bytes_in += m.len;
                    core_->datagrams_in += m.len == 0 ? 1 : segment_count(m.len, m.stride);
                    co_return std::size_t{1};
                }
                if (got.error().kind != IoKind::WouldBlock) co_return std::unexpected(got.error());
            }
            // Two would-blocks: yield a turn of the runtime instead of spinning.
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    }

    IoResult<std::size_t> udp_try_recv(Bytes& buffer, RecvMeta& meta) override {
        if (auto f = core_->failure()) return std::unexpected(*f);
        if (buffer.size() < core_->io->io_receive_segments() * kUdpMaxPayloadV6)
            return io_fail(IoKind::InvalidInput, kUdpBadRecvArgs);
        auto got = core_->io->io_try_recv(buffer, meta);
        if (!got) return got;
        if (!aggregate_is_valid(*got, meta, buffer.size()))
            return io_fail(IoKind::InvalidData, kUdpBadAggregate);
        core_->bytes_in += meta.len;
        core_->datagrams_in += meta.len == 0 ? 1 : segment_count(meta.len, meta.stride);
        return std::size_t{1};
    }

    asio::awaitable<IoResult<void>> udp_readable() override {
        co_return co_await ready_or_failed(Interest::Readable);
    }

    IoResult<SocketAddr> udp_local_addr() override { return core_->io->io_local_addr(); }
    std::size_t udp_max_receive_segments() override { return core_->io->io_receive_segments(); }
    bool udp_may_fragment() override { return core_->io->io_may_fragment(); }
    IoResult<void> udp_send_with_hops(const Transmit& t, uint8_t hops) override {
        return send_transaction(t, hops);
    }
    std::size_t udp_max_gso_segments() override { return core_->io->io_max_send_segments(); }
    UdpCounts udp_counts() override {
        return {core_->bytes_out.load(), core_->bytes_in.load(), core_->datagrams_out.load(),
                core_->datagrams_in.load()};
    }

    std::shared_ptr<SocketCore> core() const { return core_; }

  private:
    bool aggregate_is_valid(std::size_t count, const RecvMeta& m, std::size_t buffer) {
        if (count != 1 || m.len > buffer || m.stride > kUdpMaxPayloadV6) return false;
        if (m.len != 0 &&
            (m.stride == 0 || segment_count(m.len, m.stride) > core_->io->io_receive_segments()))
            return false;
        return true;
    }

    asio::awaitable<IoResult<void>> ready_or_failed(Interest interest) {
        if (auto f = core_->failure()) co_return std::unexpected(*f);
        auto r = co_await core_->io->io_ready(interest);
        if (auto f = core_->failure()) co_return std::unexpected(*f);
        co_return r;
    }

    IoResult<void> send_transaction(const Transmit& t, uint8_t hops) {
        bool woke = false;
        IoResult<void> result;
        {
            std::lock_guard lock(core_->tx_mu);
            if (auto* f = std::get_if<SocketCore::Failed>(&core_->tx))
                return std::unexpected(SocketCore::from_failure(*f));
            auto open = std::get<SocketCore::Open>(core_->tx);
            if (!transmit_is_valid(t, open.v4))
                return io_fail(IoKind::InvalidInput, kUdpInvalidTransmit);
            result = send_step(t, hops, open, woke);
        }
        if (woke) core_->io->io_wake_all();
        return result;
    }

    // Under tx_mu: no other send leaves while the hop limit is overridden.
    IoResult<void> send_step(const Transmit& t, uint8_t hops, SocketCore::Open open, bool& failed) {
        bool override_hops = hops != 0 && hops != open.default_hops;
        IoResult<void> r;
        if (override_hops) {
            auto set = core_->io->io_set_hops(hops);
            if (!set)
                r = std::unexpected(IoError::wrap(IoKind::Other, "UDP hop override failed",
                                                  std::make_shared<const IoError>(set.error())));
        }
        if (r) {
            r = core_->io->io_send(t);
            if (r) {
                core_->bytes_out += t.contents.size();
                core_->datagrams_out += segment_count(t.contents.size(), t.segment_size);
            }
        }
        if (override_hops) {
            auto restore = core_->io->io_set_hops(open.default_hops);
            if (!restore) {
                SendRestoreError sre{r ? std::nullopt : std::optional<IoError>(r.error()),
                                     restore.error()};
                failed = true;
                return std::unexpected(
                    core_->fail_locked(IoError::make(IoKind::Other, sre.text())));
            }
        }
        return r;
    }

    std::shared_ptr<SocketCore> core_;
    MonoClock clock_;
    std::mutex refusal_mu_;
    std::optional<Instant> last_warning_;
};

// ---- the system socket ----

int family_of(bool v4) {
    return v4 ? AF_INET : AF_INET6;
}

class NativeIo final : public UdpIo {
  public:
    NativeIo(asio::any_io_executor exec, int fd, bool v4) : desc_(exec, fd), v4_(v4) {}

    IoResult<void> io_send(const Transmit& t) override {
        sockaddr_storage to{};
        unsigned to_len = to_sockaddr(t.destination, to);
        iovec iov{const_cast<uint8_t*>(t.contents.data()), t.contents.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t)) + CMSG_SPACE(sizeof(int)) +
                                      CMSG_SPACE(sizeof(in6_pktinfo))] = {};
        msghdr msg{};
        msg.msg_name = &to;
        msg.msg_namelen = to_len;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        std::size_t used = 0;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        if (t.segment_size && *t.segment_size < t.contents.size()) {
            c->cmsg_level = SOL_UDP;
            c->cmsg_type = UDP_SEGMENT;
            c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            uint16_t seg = static_cast<uint16_t>(*t.segment_size);
            std::memcpy(CMSG_DATA(c), &seg, sizeof seg);
            used += CMSG_SPACE(sizeof(uint16_t));
            c = CMSG_NXTHDR(&msg, c);
        }
        if (t.ecn) {
            c->cmsg_level = v4_ ? IPPROTO_IP : IPPROTO_IPV6;
            c->cmsg_type = v4_ ? IP_TOS : IPV6_TCLASS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            int tos = *t.ecn & 3;
            std::memcpy(CMSG_DATA(c), &tos, sizeof tos);
            used += CMSG_SPACE(sizeof(int));
            c = CMSG_NXTHDR(&msg, c);
        }
        if (t.src_ip) {
            if (auto* v4 = std::get_if<Ipv4Addr>(&*t.src_ip)) {
                in_pktinfo pi{};
                std::memcpy(&pi.ipi_spec_dst, v4->octets.data(), 4);
                c->cmsg_level = IPPROTO_IP;
                c->cmsg_type = IP_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof pi);
                std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
                used += CMSG_SPACE(sizeof pi);
            } else {
                in6_pktinfo pi{};
                std::memcpy(&pi.ipi6_addr, std::get<Ipv6Addr>(*t.src_ip).octets.data(), 16);
                c->cmsg_level = IPPROTO_IPV6;
                c->cmsg_type = IPV6_PKTINFO;
                c->cmsg_len = CMSG_LEN(sizeof pi);
                std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
                used += CMSG_SPACE(sizeof pi);
            }
        }
        msg.msg_controllen = used;
        if (used == 0) msg.msg_control = nullptr;
        for (;;) {
            ssize_t n = ::sendmsg(desc_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n >= 0) return {};
            if (errno == EINTR) continue;
            return os_fail(errno == EWOULDBLOCK ? EAGAIN : errno);
        }
    }

    IoResult<void> io_set_hops(uint32_t hops) override {
        int v = static_cast<int>(hops);
        int r = v4_ ? ::setsockopt(desc_.native_handle(), IPPROTO_IP, IP_TTL, &v, sizeof v)
                    : ::setsockopt(desc_.native_handle(), IPPROTO_IPV6, IPV6_UNICAST_HOPS, &v,
                                   sizeof v);
        if (r != 0) return os_fail(errno);
        return {};
    }

    IoResult<std::size_t> io_try_recv(Bytes& buffer, RecvMeta& meta) override {
        sockaddr_storage from{};
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[256] = {};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = ::recvmsg(desc_.native_handle(), &msg, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return os_fail(errno == EWOULDBLOCK ? EAGAIN : errno);
        meta = RecvMeta{};
        if (auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen))
            meta.source = *a;
        meta.len = static_cast<std::size_t>(n);
        meta.stride = meta.len;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                int stride = 0;
                std::memcpy(&stride, CMSG_DATA(c), sizeof stride);
                if (stride > 0) meta.stride = static_cast<std::size_t>(stride);
            } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) {
                meta.ecn = static_cast<uint8_t>(*CMSG_DATA(c) & 3);
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_TCLASS) {
                int tc = 0;
                std::memcpy(&tc, CMSG_DATA(c), sizeof tc);
                meta.ecn = static_cast<uint8_t>(tc & 3);
            } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo pi;
                std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
                Ipv4Addr a;
                std::memcpy(a.octets.data(), &pi.ipi_addr, 4);
                meta.dst_ip = a;
            } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
                in6_pktinfo pi;
                std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
                Ipv6Addr a;
                std::memcpy(a.octets.data(), &pi.ipi6_addr, 16);
                meta.dst_ip = a;
            }
        }
        return std::size_t{1};
    }

    asio::awaitable<IoResult<void>> io_ready(Interest interest) override {
        auto wait = interest == Interest::Readable ? asio::posix::descriptor_base::wait_read
                                                   : asio::posix::descriptor_base::wait_write;
        auto [ec] =
            co_await desc_.async_wait(wait, asio::experimental::as_tuple(asio::use_awaitable));
        // An ended wait (io_wake_all) is not an error: the caller checks the send state.
        if (ec && ec != asio::error::operation_aborted) co_return os_fail(ec.value());
        co_return IoResult<void>{};
    }

    void io_wake_all() override { desc_.cancel(); }

    IoResult<SocketAddr> io_local_addr() override {
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        if (::getsockname(desc_.native_handle(), reinterpret_cast<sockaddr*>(&ss), &len) != 0)
            return os_fail(errno);
        auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&ss), len);
        if (!a) return io_fail(IoKind::Other, "UDP socket has no address");
        return *a;
    }

    std::size_t io_max_send_segments() override { return udp_gso_segments(); }

  private:
    asio::posix::stream_descriptor desc_;
    bool v4_;
};

}  // namespace

std::shared_ptr<EnvUdp> make_policy_udp(std::unique_ptr<UdpIo> io, bool v4, uint32_t default_hops,
                                        MonoClock clock) {
    auto core = std::make_shared<SocketCore>();
    core->io = std::move(io);
    core->tx = SocketCore::Open{v4, default_hops};
    return std::make_shared<PolicyUdp>(std::move(core), std::move(clock));
}

IoResult<std::shared_ptr<EnvUdp>> bind_udp(asio::any_io_executor exec, UdpFamilies& families,
                                           SocketAddr local, MonoClock clock) {
    std::lock_guard lock(families.mu);
    if (families.poisoned) return io_fail(IoKind::Other, kUdpFamilySlotsPoisoned);
    bool v4 = local.is_v4();
    auto& slot = families.slots[v4 ? 0 : 1];
    if (!slot.expired()) return io_fail(IoKind::AddrInUse, kUdpFamilyInUse);

    int fd = ::socket(family_of(v4), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_fail(errno);
    auto fail = [fd](int code) {
        ::close(fd);
        return os_fail(code);
    };
    int one = 1;
    if (!v4 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0)
        return fail(errno);
    int size = static_cast<int>(kUdpSocketBuffer);
    int rcv_err = ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) == 0 ? 0 : errno;
    int snd_err = ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0 ? 0 : errno;
    // The kernel caps buffer sizes (net.core.rmem_max); a refusal is noted, never fatal.
    if (rcv_err)
        log()->debug("UDP socket buffer size not set side=receive error={}",
                     std::strerror(rcv_err));
    if (snd_err)
        log()->debug("UDP socket buffer size not set side=send error={}", std::strerror(snd_err));
    sockaddr_storage ss{};
    unsigned len = to_sockaddr(local, ss);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) return fail(errno);
    if (v4) {
        int probe = IP_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
        ::setsockopt(fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
    } else {
        int probe = IPV6_PMTUDISC_PROBE;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &probe, sizeof probe);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_DONTFRAG, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, &one, sizeof one);
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one);
    }
    if (::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof one) != 0)
        log()->debug("UDP receive offload unavailable error={}", std::strerror(errno));
    int hops = 0;
    socklen_t hl = sizeof hops;
    int r = v4 ? ::getsockopt(fd, IPPROTO_IP, IP_TTL, &hops, &hl)
               : ::getsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &hops, &hl);
    if (r != 0) return fail(errno);
    int got_rcv = 0, got_snd = 0;
    socklen_t gl = sizeof got_rcv;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &got_rcv, &gl);
    gl = sizeof got_snd;
    ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &got_snd, &gl);
    log()->debug(
        "UDP socket bound receive_buffer={} send_buffer={} gro_segments={} max_gso_segments={}",
        got_rcv, got_snd, kUdpSegments, udp_gso_segments());

    std::unique_ptr<UdpIo> io;
    try {
        io = std::make_unique<NativeIo>(exec, fd, v4);
    } catch (const std::system_error& e) {
        ::close(fd);
        return os_fail(e.code().value());
    }
    auto udp = make_policy_udp(std::move(io), v4, static_cast<uint32_t>(hops), std::move(clock));
    slot = static_cast<PolicyUdp&>(*udp).core();
    return udp;
}

}  // namespace velmora::env
