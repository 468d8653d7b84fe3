// Outbound TLS streams and loopback TCP endpoints over Asio.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstddef>

#include "base/fatal.h"
#include "core/env/endpoints.h"

namespace velmora::env {

struct TlsClientConfig {
    asio::ssl::context ctx{asio::ssl::context::tls_client};
};

namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;

std::string tls_error_text() {
    unsigned long e = ERR_get_error();
    char buf[256] = {};
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

IoError from_asio(const std::error_code& ec) {
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
        return IoError::make(IoKind::UnexpectedEof, "the peer closed the connection");
    if (ec.category() == asio::error::get_system_category() && ec.value() != 0)
        return IoError::os(ec.value());
    return IoError::make(IoKind::Other, ec.message());
}

tcp::endpoint endpoint_of(const SocketAddr& a) {
    sockaddr_storage ss{};
    unsigned len = to_sockaddr(a, ss);
    tcp::endpoint ep;
    std::memcpy(ep.data(), &ss, len);
    ep.resize(len);
    return ep;
}

// One duplex stream over an Asio stream (a TCP socket, or TLS over one).
template <class S>
class AsioStream final : public EnvStream {
  public:
    explicit AsioStream(S s) : s_(std::move(s)) {}

    asio::awaitable<IoResult<Bytes>> read_some(std::size_t max) override {
        Bytes buf(std::min<std::size_t>(std::max<std::size_t>(max, 1), 65536));
        auto [ec, n] =
            co_await s_.async_read_some(asio::buffer(buf), as_tuple(asio::use_awaitable));
        // A peer that closes (with or without a TLS close) ends the stream.
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return Bytes{};
        if (ec) co_return std::unexpected(from_asio(ec));
        buf.resize(n);
        co_return buf;
    }

    asio::awaitable<IoResult<std::size_t>> write_some(Bytes data) override {
        if (data.empty()) co_return std::size_t{0};
        auto [ec, n] =
            co_await s_.async_write_some(asio::buffer(data), as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(from_asio(ec));
        co_return n;
    }

    asio::awaitable<IoResult<std::size_t>> write_vectored(std::vector<Bytes> parts) override {
        std::vector<asio::const_buffer> bufs;
        for (auto& p : parts) bufs.emplace_back(asio::buffer(p));
        auto [ec, n] = co_await s_.async_write_some(bufs, as_tuple(asio::use_awaitable));
        if (ec) co_return std::unexpected(from_asio(ec));
        co_return n;
    }

    asio::awaitable<IoResult<void>> flush() override { co_return IoResult<void>{}; }

    asio::awaitable<IoResult<void>> shutdown() override {
        if constexpr (std::is_same_v<S, tcp::socket>) {
            std::error_code ec;
            s_.shutdown(tcp::socket::shutdown_send, ec);
            if (ec) co_return std::unexpected(from_asio(ec));
        } else {
            auto [ec] = co_await s_.async_shutdown(as_tuple(asio::use_awaitable));
            if (ec && ec != asio::error::eof && ec != asio::ssl::error::stream_truncated)
                co_return std::unexpected(from_asio(ec));
        }
        co_return IoResult<void>{};
    }

  private:
    S s_;
};

IoResult<void> no_delay(tcp::socket& s) {
    std::error_code ec;
    s.set_option(tcp::no_delay(true), ec);
    if (ec) return std::unexpected(from_asio(ec));
    return {};
}

asio::awaitable<IoResult<tcp::socket>> tcp_connect(asio::any_io_executor exec, SocketAddr to) {
    tcp::socket s(exec);
    auto [ec] = co_await s.async_connect(endpoint_of(to), as_tuple(asio::use_awaitable));
    if (ec) co_return std::unexpected(from_asio(ec));
    if (auto r = no_delay(s); !r) co_return std::unexpected(r.error());
    co_return std::move(s);
}

}  // namespace

std::shared_ptr<TlsClientConfig> make_tls_client_config(const TlsSuites& provider) {
    auto cfg = std::make_shared<TlsClientConfig>();
    SSL_CTX* ctx = cfg->ctx.native_handle();
    std::string suites, groups;
    for (auto& s : provider.cipher_suites) suites += (suites.empty() ? "" : ":") + s;
    for (auto& g : provider.kx_groups) groups += (groups.empty() ? "" : ":") + g;
    static const unsigned char kAlpn[] = "\x08http/1.1";
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx, suites.c_str()) != 1 ||
        SSL_CTX_set1_groups_list(ctx, groups.c_str()) != 1 ||
        SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1) != 0)
        fatal("TLS 1.3 is not available: " + tls_error_text());
    // The relay is authenticated by the protocol inside the stream, not by its certificate.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    return cfg;
}

asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> connect_stream(
    asio::any_io_executor exec, std::shared_ptr<TlsClientConfig> tls, SocketAddr to) {
    auto sock = co_await tcp_connect(exec, to);
    if (!sock) co_return std::unexpected(sock.error());
    // No server name: the destination is an address, so the hello carries no SNI.
    asio::ssl::stream<tcp::socket> s(std::move(*sock), tls->ctx);
    auto [ec] =
        co_await s.async_handshake(asio::ssl::stream_base::client, as_tuple(asio::use_awaitable));
    // A peer that goes away before the handshake ends (closed, or reset over our unread hello)
    // is an early end of the stream.
    if (ec == asio::error::connection_reset)
        co_return io_fail(IoKind::UnexpectedEof,
                          "the peer closed the connection during the TLS handshake");
    if (ec) co_return std::unexpected(from_asio(ec));
    co_return std::make_unique<AsioStream<asio::ssl::stream<tcp::socket>>>(std::move(s));
}

asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> open_loopback(asio::any_io_executor exec,
                                                                    uint16_t port) {
    auto v4 = co_await tcp_connect(exec, SocketAddr::v4({127, 0, 0, 1}, port));
    if (v4) co_return std::make_unique<AsioStream<tcp::socket>>(std::move(*v4));
    auto v6 = co_await tcp_connect(exec, SocketAddr::v6(Ipv6Addr::loopback().octets, port));
    if (v6) co_return std::make_unique<AsioStream<tcp::socket>>(std::move(*v6));
    co_return std::unexpected(v4.error());  // the IPv4 error, not the IPv6 one
}

namespace {

class TcpAcceptor final : public LoopbackAcceptor {
  public:
    TcpAcceptor(std::shared_ptr<tcp::acceptor> v4, std::shared_ptr<tcp::acceptor> v6)
        : v4_(std::move(v4)), v6_(std::move(v6)) {}

    asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> accept() override {
        using namespace asio::experimental::awaitable_operators;
        for (;;) {
            // IPv4 first whenever both have a connection waiting.
            for (auto* a : {v4_.get(), v6_.get()}) {
                if (a == nullptr) continue;
                tcp::socket s(a->get_executor());
                std::error_code ec;
                a->accept(s, ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                if (ec) co_return std::unexpected(from_asio(ec));
                if (auto r = no_delay(s); !r) co_return std::unexpected(r.error());
                co_return std::make_unique<AsioStream<tcp::socket>>(std::move(s));
            }
            // Readiness only: a wait that loses the race takes no connection with it.
            if (v6_) {
                co_await (
                    v4_->async_wait(tcp::acceptor::wait_read, as_tuple(asio::use_awaitable)) ||
                    v6_->async_wait(tcp::acceptor::wait_read, as_tuple(asio::use_awaitable)));
            } else {
                co_await v4_->async_wait(tcp::acceptor::wait_read, as_tuple(asio::use_awaitable));
            }
        }
    }

  private:
    std::shared_ptr<tcp::acceptor> v4_, v6_;
};

class TcpListener final : public LoopbackListener {
  public:
    TcpListener(std::shared_ptr<tcp::acceptor> v4, std::shared_ptr<tcp::acceptor> v6, uint16_t port)
        : v4_(std::move(v4)), v6_(std::move(v6)), port_(port) {}
    uint16_t port() const override { return port_; }
    std::unique_ptr<LoopbackAcceptor> acceptor() override {
        return std::make_unique<TcpAcceptor>(v4_, v6_);
    }

  private:
    std::shared_ptr<tcp::acceptor> v4_, v6_;
    uint16_t port_;
};

// Open, bind, listen and non-blocking, without address reuse: a TCP bind on Linux is exclusive.
std::error_code listen_on(tcp::acceptor& a, const tcp::endpoint& ep, bool v6) {
    std::error_code ec;
    a.open(ep.protocol(), ec);
    if (!ec && v6) a.set_option(asio::ip::v6_only(true), ec);
    if (!ec) a.bind(ep, ec);
    if (!ec) a.listen(1024, ec);
    if (!ec) a.non_blocking(true, ec);
    if (ec) {
        std::error_code ignored;
        a.close(ignored);
    }
    return ec;
}

}  // namespace

IoResult<std::unique_ptr<LoopbackListener>> bind_loopback(asio::any_io_executor exec,
                                                          uint16_t port) {
    int attempts = port == 0 ? 8 : 1;
    for (;;) {
        --attempts;
        auto v4 = std::make_shared<tcp::acceptor>(exec);
        if (auto ec = listen_on(*v4, tcp::endpoint(asio::ip::address_v4::loopback(), port), false))
            return std::unexpected(from_asio(ec));
        std::error_code ec;
        auto local = v4->local_endpoint(ec);
        if (ec) return io_fail(IoKind::Other, "loopback bind returned no address");
        uint16_t bound = local.port();
        auto v6 = std::make_shared<tcp::acceptor>(exec);
        ec = listen_on(*v6, tcp::endpoint(asio::ip::address_v6::loopback(), bound), true);
        if (!ec)
            return std::unique_ptr<LoopbackListener>(std::make_unique<TcpListener>(v4, v6, bound));
        if (ec == std::errc::address_not_available ||
            ec == asio::error::address_family_not_supported)
            return std::unique_ptr<LoopbackListener>(
                std::make_unique<TcpListener>(v4, nullptr, bound));
        // The system chose an IPv4 port whose IPv6 twin is taken: choose again.
        if (ec == asio::error::address_in_use && port == 0 && attempts > 0) continue;
        return std::unexpected(from_asio(ec));
    }
}

}  // namespace velmora::env
