#include "core/env/tunnel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/use_awaitable.hpp>
#include <cstdlib>

#include "base/try.h"

namespace velmora::env {

TunnelAdapter::TunnelAdapter(std::shared_ptr<TunnelServiceClient> client, OpenedAdapter opened)
    : client_(std::move(client)),
      name_(std::move(opened.name)),
      connection_(std::move(opened.connection)),
      packets_(std::move(opened.packets)),
      flag_(opened.flag) {}

TunnelAdapter::~TunnelAdapter() {
    close_tunnel_adapter();
}

asio::awaitable<IoResult<Bytes>> TunnelAdapter::recv_packet() {
    // The channel serves waiting receivers first come, first served.
    auto p = co_await packets_.async_receive(asio::use_awaitable);
    if (!p) co_return io_fail(IoKind::BrokenPipe, kTunnelAdapterClosed);
    co_return std::move(*p);
}

IoResult<void> TunnelAdapter::send_packet(ByteView packet) {
    if (closed_.load()) return io_fail(IoKind::BrokenPipe, kTunnelAdapterClosed);
    return client_->send_packet(packet);
}

IoResult<void> TunnelAdapter::set_routes(std::vector<TunnelRoute> routes) {
    if (closed_.load()) return io_fail(IoKind::BrokenPipe, kTunnelAdapterClosed);
    auto r = client_->set_routes(std::move(routes));
    if (!r && r.error().kind == IoKind::BrokenPipe) close_tunnel_adapter();
    return r;
}

void TunnelAdapter::close_tunnel_adapter() {
    if (closed_.exchange(true)) return;
    client_->close_adapter(name_);
}

IoResult<std::shared_ptr<TunnelAdapter>> open_tunnel(TunnelServiceState& state, std::string name) {
    std::shared_ptr<TunnelServiceClient> client;
    {
        std::lock_guard lock(state.mu);
        client = state.client;
    }
    if (!client) return io_fail(IoKind::BrokenPipe, "no connection to the tunnel service is open");
    VELMORA_TRY(opened, client->open_adapter(std::move(name)));
    return std::make_shared<TunnelAdapter>(std::move(client), std::move(*opened));
}

IoResult<void> tunnel_service_set_names(TunnelServiceState& state, std::vector<TunnelName> names) {
    if (names.size() > 256)
        return io_fail(IoKind::InvalidInput, "a connection holds at most 256 names");
    std::shared_ptr<TunnelServiceClient> client;
    {
        std::lock_guard lock(state.mu);
        client = state.client;
    }
    if (!client) return io_fail(IoKind::BrokenPipe, "no connection to the tunnel service is open");
    return client->set_names(std::move(names));
}

std::string tunnel_pipe_path() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') return std::string(runtime) + "/" + kTunnelPipeStem;
    // No runtime folder: a folder of this user only.
    std::string dir = "/tmp/velmora-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    return dir + "/" + kTunnelPipeStem;
}

bool tunnel_peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

}  // namespace velmora::env
