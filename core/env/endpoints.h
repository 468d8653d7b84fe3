// The endpoint builders of the real environment, one file each (udp, interfaces, beacon,
// stream, loopback, tunnel); RealEnv holds their shared state and forwards to them.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/env/beacon.h"
#include "core/env/env.h"
#include "core/env/runtime.h"
#include "core/env/stream.h"
#include "core/env/tunnel.h"
#include "core/env/udp.h"

namespace velmora::env {

struct SocketCore;

// One weak reference per address family (0 IPv4, 1 IPv6) to the socket that serves it.
struct UdpFamilies {
    std::mutex mu;
    bool poisoned = false;
    std::weak_ptr<SocketCore> slots[2];
};

using MonoClock = std::function<Instant()>;

IoResult<std::shared_ptr<EnvUdp>> bind_udp(asio::any_io_executor exec, UdpFamilies& families,
                                           SocketAddr local, MonoClock clock);

std::vector<IpAddr> local_interfaces();
std::vector<Ipv4Prefix> local_interfaces_all();

inline constexpr uint16_t kBeaconPort = 27768;
struct BeaconConfig {
    Ipv4Addr bind_ip{};  // 0.0.0.0: every IPv4 address of the machine
    uint16_t port =
        kBeaconPort;  // tests take their own port (0: any) so that they run side by side
};
IoResult<std::shared_ptr<LanBeaconSocket>> bind_beacon(asio::any_io_executor exec,
                                                       BeaconConfig config);

struct TlsClientConfig;
// Fatal "TLS 1.3 is not available: ..." when the TLS library refuses the settings.
std::shared_ptr<TlsClientConfig> make_tls_client_config(const TlsSuites& provider);
asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> connect_stream(
    asio::any_io_executor exec, std::shared_ptr<TlsClientConfig> tls, SocketAddr to);

asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> open_loopback(asio::any_io_executor exec,
                                                                    uint16_t port);
IoResult<std::unique_ptr<LoopbackListener>> bind_loopback(asio::any_io_executor exec,
                                                          uint16_t port);

}  // namespace velmora::env
