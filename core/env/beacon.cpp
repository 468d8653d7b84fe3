#include "core/env/beacon.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/log.h"
#include "base/try.h"
#include "core/env/endpoints.h"

namespace velmora::env {

namespace {

std::atomic<uint64_t> g_skipped{0};

sockaddr_in v4_sockaddr(const Ipv4Addr& a, uint16_t port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    std::memcpy(&sin.sin_addr, a.octets.data(), 4);
    return sin;
}

class RealBeacon final : public LanBeaconSocket, public std::enable_shared_from_this<RealBeacon> {
  public:
    RealBeacon(asio::any_io_executor exec, int fd, uint16_t port) : recv_(exec, fd), port_(port) {}
    ~RealBeacon() override {
        for (auto& [addr, fd] : senders_) ::close(fd);
    }

    IoResult<void> beacon_send(BeaconTarget target, ByteView datagram) override {
        std::lock_guard lock(mu_);
        uint32_t key = target.source.value();
        auto it = senders_.find(key);
        if (it == senders_.end()) {
            VELMORA_TRY(fd, open_sender(target.source));
            it = senders_.emplace(key, *fd).first;
        }
        sockaddr_in to = v4_sockaddr(target.destination, port_);
        std::size_t len = std::min<std::size_t>(datagram.size(), 2'147'483'647);
        ssize_t n = ::sendto(it->second, datagram.data(), len, MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (n < 0) {
            int e = errno == EWOULDBLOCK ? EAGAIN : errno;
            if (e != EAGAIN) {
                // The address may be gone: the next send for it opens a fresh socket.
                ::close(it->second);
                senders_.erase(it);
            }
            return os_fail(e);
        }
        if (static_cast<std::size_t>(n) < datagram.size())
            return io_fail(IoKind::Other, kBeaconCutShort);
        return {};
    }

    void beacon_retain(std::vector<Ipv4Addr> keep) override {
        std::lock_guard lock(mu_);
        for (auto it = senders_.begin(); it != senders_.end();) {
            bool kept = std::any_of(keep.begin(), keep.end(),
                                    [&](const Ipv4Addr& a) { return a.value() == it->first; });
            if (kept) {
                ++it;
            } else {
                ::close(it->second);
                it = senders_.erase(it);
            }
        }
    }

    asio::awaitable<IoResult<BeaconDatagram>> beacon_recv() override {
        auto self = shared_from_this();  // a pending receive keeps the socket
        Bytes buf(kBeaconRecvBuffer);
        for (;;) {
            sockaddr_storage from{};
            iovec iov{buf.data(), buf.size()};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            ssize_t n = ::recvmsg(recv_.native_handle(), &msg, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) co_return os_fail(errno);
                auto [ec] =
                    co_await recv_.async_wait(asio::posix::descriptor_base::wait_read,
                                              asio::experimental::as_tuple(asio::use_awaitable));
                if (ec) co_return os_fail(ec.value());
                continue;
            }
            // Linux truncates instead of failing: MSG_TRUNC says the datagram was longer than a
            // beacon and is lost.
            if (msg.msg_flags & MSG_TRUNC) {
                uint64_t total = ++g_skipped;
                if ((total & (total - 1)) == 0)
                    logger("env")->info(
                        "LAN beacon port: datagram longer than a beacon skipped total={}", total);
                continue;
            }
            BeaconDatagram d;
            d.bytes.assign(buf.begin(), buf.begin() + n);
            if (auto a = from_sockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen))
                d.from = *a;
            co_return d;
        }
    }

    std::vector<Ipv4Addr> beacon_senders() override {
        std::lock_guard lock(mu_);
        std::vector<Ipv4Addr> out;
        for (auto& [addr, fd] : senders_) out.push_back(Ipv4Addr::from_value(addr));
        return out;
    }

  private:
    IoResult<int> open_sender(const Ipv4Addr& source) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return os_fail(errno);
        int one = 1;
        sockaddr_in at = v4_sockaddr(source, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0 ||
            ::setsockopt(fd, IPPROTO_IP, IP_TTL, &one, sizeof one) != 0) {
            int e = errno;
            ::close(fd);
            return os_fail(e);
        }
        return fd;
    }

    asio::posix::stream_descriptor recv_;
    uint16_t port_;
    std::mutex mu_;
    std::unordered_map<uint32_t, int> senders_;
};

}  // namespace

uint64_t beacon_skipped_total() {
    return g_skipped.load();
}

IoResult<std::shared_ptr<LanBeaconSocket>> bind_beacon(asio::any_io_executor exec,
                                                       BeaconConfig config) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_fail(errno);
    int one = 1;
    sockaddr_in at = v4_sockaddr(config.bind_ip, config.port);
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        int e = errno;
        ::close(fd);
        return os_fail(e);
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    try {
        return std::shared_ptr<LanBeaconSocket>(
            std::make_shared<RealBeacon>(std::move(exec), fd, ntohs(bound.sin_port)));
    } catch (const std::system_error& e) {
        ::close(fd);
        return os_fail(e.code().value());
    }
}

}  // namespace velmora::env
