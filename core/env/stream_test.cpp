#include "core/env/stream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "base/channel.h"
#include "core/env/real_env.h"
#include "testing/test_env.h"

namespace velmora::env {
namespace {

using asio::experimental::as_tuple;
using asio::ip::tcp;

int open_fds() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
    return n;
}

// A self-signed certificate for an unrelated name, made in memory.
struct SelfSigned {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    SelfSigned() {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
        X509_gmtime_adj(X509_getm_notBefore(cert), -86400 * 400);
        X509_gmtime_adj(X509_getm_notAfter(cert), -86400);  // expired, too
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("unrelated.invalid"), -1,
                                   -1, 0);
        X509_set_issuer_name(cert, name);
        X509_sign(cert, key, EVP_sha256());
    }
    ~SelfSigned() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// What the server saw of the client hello.
struct Hello {
    bool seen = false;
    Bytes ciphers;
    bool sni = false;
    Bytes groups;
    Bytes alpn;
    Bytes versions;
};

int on_hello(SSL* ssl, int*, void* arg) {
    auto* h = static_cast<Hello*>(arg);
    h->seen = true;
    const unsigned char* p = nullptr;
    std::size_t len = SSL_client_hello_get0_ciphers(ssl, &p);
    h->ciphers.assign(p, p + len);
    h->sni = SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) == 1;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &p, &len) == 1)
        h->groups.assign(p, p + len);
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_application_layer_protocol_negotiation, &p,
                                  &len) == 1)
        h->alpn.assign(p, p + len);
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &p, &len) == 1)
        h->versions.assign(p, p + len);
    return SSL_CLIENT_HELLO_SUCCESS;
}

enum class ServerMode { Echo, Tls12Only, CloseAtOnce, Silent };

struct Server {
    asio::ssl::context ctx{asio::ssl::context::tls_server};
    tcp::acceptor acceptor;
    SelfSigned cert;
    Hello hello;
    ServerMode mode;

    Server(asio::io_context& io, ServerMode m, bool v6 = false)
        : acceptor(io, tcp::endpoint(v6 ? asio::ip::address(asio::ip::address_v6::loopback())
                                        : asio::ip::address(asio::ip::address_v4::loopback()),
                                     0)),
          mode(m) {
        SSL_CTX* c = ctx.native_handle();
        SSL_CTX_use_certificate(c, cert.cert);
        SSL_CTX_use_PrivateKey(c, cert.key);
        SSL_CTX_set_client_hello_cb(c, on_hello, &hello);
        if (m == ServerMode::Tls12Only) SSL_CTX_set_max_proto_version(c, TLS1_2_VERSION);
    }
    SocketAddr addr() const {
        auto ep = acceptor.local_endpoint();
        if (ep.address().is_v6()) return SocketAddr::v6(ep.address().to_v6().to_bytes(), ep.port());
        return SocketAddr::v4(ep.address().to_v4().to_bytes(), ep.port());
    }

    asio::awaitable<void> serve_one() {
        auto [ec, sock] = co_await acceptor.async_accept(as_tuple(asio::use_awaitable));
        if (ec) co_return;
        if (mode == ServerMode::CloseAtOnce) co_return;  // the socket closes here
        asio::ssl::stream<tcp::socket> s(std::move(sock), ctx);
        if (mode == ServerMode::Silent) {
            // Never answers the hello; waits for the client to go away.
            std::array<uint8_t, 1024> buf;
            for (;;) {
                auto [e, n] = co_await s.next_layer().async_read_some(
                    asio::buffer(buf), as_tuple(asio::use_awaitable));
                if (e) co_return;
            }
        }
        auto [hs] = co_await s.async_handshake(asio::ssl::stream_base::server,
                                               as_tuple(asio::use_awaitable));
        if (hs) co_return;
        std::array<uint8_t, 64> buf;
        auto [e, n] = co_await s.async_read_some(asio::buffer(buf), as_tuple(asio::use_awaitable));
        if (e) co_return;
        co_await asio::async_write(s, asio::buffer(buf.data(), n), as_tuple(asio::use_awaitable));
        // Closes without a TLS close: the client must see the end of the stream.
    }
};

struct ClientResult {
    bool done = false;
    std::optional<IoError> error;
    Bytes echoed;
    bool ended = false;
};

asio::awaitable<void> client(EnvHandle env, SocketAddr to, std::shared_ptr<ClientResult> out) {
    auto s = co_await env->env_connect_stream(to);
    out->done = true;
    if (!s) {
        out->error = s.error();
        co_return;
    }
    auto w = co_await (*s)->write_all(to_bytes(std::string_view("ping")));
    if (!w) co_return;
    auto r = co_await (*s)->read_exact(4);
    if (r) out->echoed = *r;
    auto end = co_await (*s)->read_some(10);
    out->ended = end && end->empty();
}

TEST(TlsStream, ConnectsToAnyCertificateOfferingOnlyTls13) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    Server server(io, ServerMode::Echo);
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, server.serve_one(), asio::detached);
    asio::co_spawn(io, client(env, server.addr(), out), asio::detached);
    io.run();
    ASSERT_TRUE(out->done);
    ASSERT_FALSE(out->error) << out->error->display();
    EXPECT_EQ(out->echoed, to_bytes(std::string_view("ping")));
    EXPECT_TRUE(out->ended);  // a peer that closes ends the stream
    ASSERT_TRUE(server.hello.seen);
    // The suites, in order; the renegotiation signal (0x00ff) the library appends is no suite.
    Bytes suites;
    for (std::size_t i = 0; i + 1 < server.hello.ciphers.size(); i += 2)
        if (!(server.hello.ciphers[i] == 0x00 && server.hello.ciphers[i + 1] == 0xff))
            suites.insert(suites.end(), {server.hello.ciphers[i], server.hello.ciphers[i + 1]});
    EXPECT_EQ(suites, (Bytes{0x13, 0x02, 0x13, 0x01, 0x13, 0x03}));
    EXPECT_FALSE(server.hello.sni);
    EXPECT_EQ(server.hello.groups, (Bytes{0x00, 0x06, 0x00, 0x1d, 0x00, 0x17, 0x00, 0x18}));
    EXPECT_EQ(server.hello.alpn, (Bytes{0x00, 0x09, 0x08, 'h', 't', 't', 'p', '/', '1', '.', '1'}));
    EXPECT_EQ(server.hello.versions, (Bytes{0x02, 0x03, 0x04}));
}

TEST(TlsStream, IPv6DestinationSendsNoServerName) {
    asio::io_context io;
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(io, ServerMode::Echo, true);
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto env = new_real_env(io.get_executor());
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, server->serve_one(), asio::detached);
    asio::co_spawn(io, client(env, server->addr(), out), asio::detached);
    io.run();
    ASSERT_FALSE(out->error) << out->error->display();
    EXPECT_FALSE(server->hello.sni);
}

TEST(TlsStream, RefusalsEndTheConnectWithAnError) {
    for (auto mode : {ServerMode::Tls12Only, ServerMode::CloseAtOnce}) {
        asio::io_context io;
        auto env = new_real_env(io.get_executor());
        Server server(io, mode);
        auto out = std::make_shared<ClientResult>();
        asio::co_spawn(io, server.serve_one(), asio::detached);
        asio::co_spawn(io, client(env, server.addr(), out), asio::detached);
        io.run();
        ASSERT_TRUE(out->done);
        ASSERT_TRUE(out->error.has_value());
        if (mode == ServerMode::CloseAtOnce) {
            EXPECT_EQ(out->error->kind, IoKind::UnexpectedEof);
        }
    }
    // Nobody listening: the system's error.
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    uint16_t port;
    {
        tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = a.local_endpoint().port();
    }
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, client(env, SocketAddr::v4({127, 0, 0, 1}, port), out), asio::detached);
    io.run();
    ASSERT_TRUE(out->error.has_value());
    EXPECT_EQ(out->error->kind, IoKind::ConnectionRefused);
}

asio::awaitable<void> connect_until(EnvHandle env, SocketAddr to,
                                    std::shared_ptr<Receiver<int>> stop,
                                    std::shared_ptr<bool> cancelled) {
    using namespace asio::experimental::awaitable_operators;
    auto r = co_await (env->env_connect_stream(to) || stop->async_receive(asio::use_awaitable));
    *cancelled = r.index() == 1;
}

asio::awaitable<void> stop_after_accept(Server* server, Sender<int> tx,
                                        std::shared_ptr<tcp::socket> keep) {
    auto [ec, sock] = co_await server->acceptor.async_accept(as_tuple(asio::use_awaitable));
    *keep = std::move(sock);
    (void)tx.try_send(1);
}

TEST(TlsStream, DroppingTheConnectMidHandshakeLeavesNoDescriptor) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    Server server(io, ServerMode::Silent);
    int before = open_fds();
    auto [tx, rx] = make_channel<int>(1);
    auto stop = std::make_shared<Receiver<int>>(std::move(rx));
    auto cancelled = std::make_shared<bool>(false);
    auto keep = std::make_shared<tcp::socket>(io);
    asio::co_spawn(io, stop_after_accept(&server, std::move(tx), keep), asio::detached);
    asio::co_spawn(io, connect_until(env, server.addr(), stop, cancelled), asio::detached);
    io.run();
    EXPECT_TRUE(*cancelled);
    keep->close();
    EXPECT_EQ(open_fds(), before);
}

asio::awaitable<void> accept_echo(std::shared_ptr<LoopbackAcceptor> acc, int count) {
    for (int i = 0; i < count; ++i) {
        auto s = co_await acc->accept();
        if (!s) co_return;
        auto got = co_await (*s)->read_exact(3);
        if (got) co_await (*s)->write_all(*got);
    }
}

asio::awaitable<void> loop_client(EnvHandle env, uint16_t port, std::shared_ptr<ClientResult> out) {
    auto s = co_await env->env_open_loopback(port);
    out->done = true;
    if (!s) {
        out->error = s.error();
        co_return;
    }
    co_await (*s)->write_all(to_bytes(std::string_view("abc")));
    auto r = co_await (*s)->read_exact(3);
    if (r) out->echoed = *r;
}

TEST(Loopback, TwinListenersOnOnePortAndConnectFallsBackToIpv6) {
    asio::io_context io;
    auto env = new_real_env(io.get_executor());
    auto listener = env->env_bind_loopback(0);
    ASSERT_TRUE(listener) << listener.error().display();
    uint16_t port = (*listener)->port();
    EXPECT_NE(port, 0);
    std::shared_ptr<LoopbackAcceptor> acc = (*listener)->acceptor();
    // Both twins hold the port: a plain IPv4 or IPv6 bind on it fails.
    for (auto addr : {asio::ip::address(asio::ip::address_v4::loopback()),
                      asio::ip::address(asio::ip::address_v6::loopback())}) {
        tcp::acceptor a(io);
        std::error_code ec;
        a.open(tcp::endpoint(addr, port).protocol(), ec);
        if (ec) continue;
        a.bind(tcp::endpoint(addr, port), ec);
        EXPECT_EQ(ec, asio::error::address_in_use);
    }
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, accept_echo(acc, 1), asio::detached);
    asio::co_spawn(io, loop_client(env, port, out), asio::detached);
    io.run();
    ASSERT_FALSE(out->error) << out->error->display();
    EXPECT_EQ(out->echoed, to_bytes(std::string_view("abc")));

    // A service on ::1 only is reached after the IPv4 attempt fails.
    asio::io_context io6;
    auto env6 = new_real_env(io6.get_executor());
    std::shared_ptr<tcp::acceptor> only6;
    try {
        only6 = std::make_shared<tcp::acceptor>(io6,
                                                tcp::endpoint(asio::ip::address_v6::loopback(), 0));
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    uint16_t port6 = only6->local_endpoint().port();
    auto out6 = std::make_shared<ClientResult>();
    asio::co_spawn(
        io6,
        [only6]() -> asio::awaitable<void> {
            auto [ec, s] = co_await only6->async_accept(as_tuple(asio::use_awaitable));
            if (ec) co_return;
            std::array<uint8_t, 3> b;
            co_await asio::async_read(s, asio::buffer(b), as_tuple(asio::use_awaitable));
            co_await asio::async_write(s, asio::buffer(b), as_tuple(asio::use_awaitable));
        },
        asio::detached);
    asio::co_spawn(io6, loop_client(env6, port6, out6), asio::detached);
    io6.run();
    ASSERT_FALSE(out6->error) << out6->error->display();
    EXPECT_EQ(out6->echoed, to_bytes(std::string_view("abc")));
}

TEST(Loopback, AFixedPortTakenOnIpv6FailsAndLeavesNothingOpen) {
    asio::io_context io;
    std::unique_ptr<tcp::acceptor> taken;
    try {
        taken = std::make_unique<tcp::acceptor>(io);
        taken->open(tcp::v6());
        taken->set_option(asio::ip::v6_only(true));
        taken->bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0));
        taken->listen();
    } catch (const std::system_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    auto env = new_real_env(io.get_executor());
    int before = open_fds();
    auto r = env->env_bind_loopback(taken->local_endpoint().port());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::AddrInUse);
    EXPECT_EQ(open_fds(), before);
    // Nobody on either address: the IPv4 error.
    uint16_t free_port = taken->local_endpoint().port();
    taken.reset();
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, loop_client(env, free_port, out), asio::detached);
    io.run();
    ASSERT_TRUE(out->error.has_value());
    EXPECT_EQ(out->error->kind, IoKind::ConnectionRefused);
}

asio::awaitable<void> mem_pair_roundtrip(std::shared_ptr<ClientResult> out) {
    auto [a, b] = make_memory_stream_pair();
    co_await a->write_all(to_bytes(std::string_view("hello")));
    co_await a->shutdown();
    auto got = co_await b->read_exact(5);
    if (got) out->echoed = *got;
    auto end = co_await b->read_some(5);
    out->ended = end && end->empty();
    out->done = true;
}

TEST(MemoryStream, BytesArriveInOrderAndShutdownEndsTheOtherSide) {
    asio::io_context io;
    auto out = std::make_shared<ClientResult>();
    asio::co_spawn(io, mem_pair_roundtrip(out), asio::detached);
    io.run();
    EXPECT_TRUE(out->done);
    EXPECT_EQ(out->echoed, to_bytes(std::string_view("hello")));
    EXPECT_TRUE(out->ended);
}

}  // namespace
}  // namespace velmora::env
