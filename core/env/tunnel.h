// The handle of the tunnel service's virtual adapter, and the narrow client interface through
// which the environment reaches the tunnel service (its pipe protocol is the tunnel module's).
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/channel.h"
#include "core/env/env.h"

namespace velmora::env {

inline constexpr const char* kTunnelAdapterClosed = "the tunnel adapter is closed";
inline constexpr const char* kTunnelPipeStem = "velmora-tunnel";

struct TunnelRoute {
    IpAddr address;
    uint8_t prefix = 0;
};

// What the tunnel service answers to an open request.
struct OpenedAdapter {
    Bytes name;
    std::shared_ptr<void> connection;  // the connection the adapter was opened on
    Receiver<Bytes> packets;           // filled by the client with packets read from the adapter
    uint8_t flag = 0;
};

class TunnelServiceClient {
  public:
    virtual ~TunnelServiceClient() = default;
    virtual IoResult<OpenedAdapter> open_adapter(std::string name) = 0;
    virtual IoResult<void> send_packet(ByteView packet) = 0;
    virtual IoResult<void> set_routes(std::vector<TunnelRoute> routes) = 0;
    virtual void close_adapter(Bytes name) = 0;
    virtual IoResult<void> set_names(std::vector<TunnelName> names) = 0;
};

class TunnelAdapter {
  public:
    TunnelAdapter(std::shared_ptr<TunnelServiceClient> client, OpenedAdapter opened);
    ~TunnelAdapter();
    TunnelAdapter(const TunnelAdapter&) = delete;
    TunnelAdapter& operator=(const TunnelAdapter&) = delete;

    // The next packet; queued packets are still delivered after a close. Receivers take turns.
    asio::awaitable<IoResult<Bytes>> recv_packet();
    IoResult<void> send_packet(ByteView packet);
    IoResult<void> set_routes(std::vector<TunnelRoute> routes);
    uint8_t adapter_flag() const { return flag_; }
    void close_tunnel_adapter();
    bool closed() const { return closed_.load(); }

  private:
    std::shared_ptr<TunnelServiceClient> client_;
    Bytes name_;
    std::shared_ptr<void> connection_;
    Receiver<Bytes> packets_;
    uint8_t flag_;
    std::atomic<bool> closed_{false};
};

// What the environment holds for the tunnel service: the pipe's path and the live client.
struct TunnelServiceState {
    std::string pipe_path;
    std::mutex mu;
    // Filled by the tunnel-service client when it connects; empty at start.
    std::shared_ptr<TunnelServiceClient> client;
};
IoResult<std::shared_ptr<TunnelAdapter>> open_tunnel(TunnelServiceState& state, std::string name);
IoResult<void> tunnel_service_set_names(TunnelServiceState& state, std::vector<TunnelName> names);

// The path of the tunnel service's Unix socket: $XDG_RUNTIME_DIR/velmora-tunnel, else a private
// folder of this user under /tmp.
std::string tunnel_pipe_path();
// True when the peer of a connected Unix socket runs as this process's user (SO_PEERCRED).
bool tunnel_peer_is_same_user(int fd);

}  // namespace velmora::env
