// Placeholders while the endpoint files land.
#include "core/env/endpoints.h"

namespace velmora::env {

struct TlsClientConfig {};

IoResult<std::shared_ptr<LanBeaconSocket>> bind_beacon(asio::any_io_executor, BeaconConfig) {
    return io_fail(IoKind::Unsupported, "not built yet");
}
std::shared_ptr<TlsClientConfig> make_tls_client_config(const CryptoProvider&) {
    return std::make_shared<TlsClientConfig>();
}
asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> connect_stream(
    asio::any_io_executor, std::shared_ptr<TlsClientConfig>, SocketAddr) {
    co_return io_fail(IoKind::Unsupported, "not built yet");
}
asio::awaitable<IoResult<std::unique_ptr<EnvStream>>> open_loopback(asio::any_io_executor,
                                                                    uint16_t) {
    co_return io_fail(IoKind::Unsupported, "not built yet");
}
IoResult<std::unique_ptr<LoopbackListener>> bind_loopback(asio::any_io_executor, uint16_t) {
    return io_fail(IoKind::Unsupported, "not built yet");
}
}  // namespace velmora::env
