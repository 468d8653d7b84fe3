#include "core/env/tunnel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "testing/test_env.h"

namespace velmora::env {
namespace {

// The tunnel service as the environment sees it: counts what reaches it.
struct FakeTunnelService : TunnelServiceClient {
    std::atomic<int> closes{0};
    std::atomic<int> sends{0};
    std::optional<IoError> route_answer;
    std::optional<Sender<Bytes>> packets;
    std::vector<TunnelName> names;

    IoResult<OpenedAdapter> open_adapter(std::string name) override {
        if (name.empty()) return io_fail(IoKind::InvalidInput, "bad adapter name");
        auto [tx, rx] = make_channel<Bytes>(16);
        packets.emplace(std::move(tx));
        return OpenedAdapter{to_bytes(name), nullptr, std::move(rx), 3};
    }
    IoResult<void> send_packet(ByteView) override {
        ++sends;
        return {};
    }
    IoResult<void> set_routes(std::vector<TunnelRoute>) override {
        if (route_answer) return std::unexpected(*route_answer);
        return {};
    }
    void close_adapter(Bytes) override { ++closes; }
    IoResult<void> set_names(std::vector<TunnelName> n) override {
        names = std::move(n);
        return {};
    }
};

struct Fixture {
    asio::io_context io;
    std::shared_ptr<velmora::testing::TestEnv> env =
        velmora::testing::TestEnv::make(io.get_executor());
    std::shared_ptr<FakeTunnelService> service = std::make_shared<FakeTunnelService>();
    Fixture() { env->tunnel.client = service; }
};

TEST(Tunnel, OpensThroughTheServiceAndClosesExactlyOnce) {
    Fixture f;
    auto adapter = f.env->env_open_tunnel("velmora0");
    ASSERT_TRUE(adapter) << adapter.error().display();
    EXPECT_EQ((*adapter)->adapter_flag(), 3);
    EXPECT_TRUE((*adapter)->send_packet(Bytes{1, 2, 3}));
    std::thread a([&] { (*adapter)->close_tunnel_adapter(); });
    std::thread b([&] { (*adapter)->close_tunnel_adapter(); });
    a.join();
    b.join();
    EXPECT_EQ(f.service->closes.load(), 1);
    auto after = (*adapter)->send_packet(Bytes{4});
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, IoKind::BrokenPipe);
    EXPECT_EQ(after.error().text, kTunnelAdapterClosed);
    EXPECT_EQ(f.service->sends.load(), 1);  // refused without reaching the service
    adapter->reset();
    EXPECT_EQ(f.service->closes.load(), 1);  // the release makes no second request
}

TEST(Tunnel, ReleasingTheLastHandleClosesAnOpenAdapter) {
    Fixture f;
    {
        auto adapter = f.env->env_open_tunnel("velmora0").value();
        auto second = adapter;
    }
    EXPECT_EQ(f.service->closes.load(), 1);
    auto bad = f.env->env_open_tunnel("");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "bad adapter name");
}

TEST(Tunnel, ABrokenPipeOnRoutesClosesTheAdapter) {
    Fixture f;
    auto adapter = f.env->env_open_tunnel("velmora0").value();
    f.service->route_answer = IoError::make(IoKind::Other, "the service answered another request");
    EXPECT_FALSE(adapter->set_routes({}));
    EXPECT_FALSE(adapter->closed());
    f.service->route_answer = IoError::make(IoKind::BrokenPipe, "gone");
    auto r = adapter->set_routes({});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "gone");
    EXPECT_TRUE(adapter->closed());
    EXPECT_EQ(f.service->closes.load(), 1);
    EXPECT_EQ(adapter->send_packet(Bytes{1}).error().text, kTunnelAdapterClosed);
}

asio::awaitable<void> read_packets(std::shared_ptr<TunnelAdapter> a,
                                   std::shared_ptr<std::vector<IoResult<Bytes>>> out) {
    for (int i = 0; i < 3; ++i) out->push_back(co_await a->recv_packet());
}

TEST(Tunnel, QueuedPacketsSurviveACloseAndAnEndedChannelIsClosed) {
    Fixture f;
    auto adapter = f.env->env_open_tunnel("velmora0").value();
    ASSERT_EQ(f.service->packets->try_send(Bytes{9, 9}), SendStatus::Sent);
    ASSERT_EQ(f.service->packets->try_send(Bytes{8}), SendStatus::Sent);
    adapter->close_tunnel_adapter();
    f.service->packets.reset();  // the service side ends the channel
    auto out = std::make_shared<std::vector<IoResult<Bytes>>>();
    asio::co_spawn(f.io, read_packets(adapter, out), asio::detached);
    velmora::testing::drain(f.io);
    ASSERT_EQ(out->size(), 3u);
    EXPECT_EQ((*out)[0].value(), (Bytes{9, 9}));
    EXPECT_EQ((*out)[1].value(), (Bytes{8}));
    ASSERT_FALSE((*out)[2]);
    EXPECT_EQ((*out)[2].error().text, kTunnelAdapterClosed);
}

TEST(Tunnel, NamesGoToTheOpenConnection) {
    Fixture f;
    std::vector<TunnelName> names{{"phone", Ipv4Addr{{10, 77, 0, 2}}}};
    EXPECT_TRUE(f.env->env_tunnel_service(names));
    EXPECT_EQ(f.service->names.size(), 1u);
    EXPECT_FALSE(f.env->env_tunnel_service(std::vector<TunnelName>(257, names[0])));
    f.env->tunnel.client.reset();
    auto none = f.env->env_tunnel_service(names);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "no connection to the tunnel service is open");
}

TEST(Tunnel, PipePathAndPeerCheck) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(tunnel_pipe_path(), "/run/user/4242/velmora-tunnel");
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_TRUE(tunnel_peer_is_same_user(fds[0]));
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_FALSE(tunnel_peer_is_same_user(-1));
}

}  // namespace
}  // namespace velmora::env
