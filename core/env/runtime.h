// What the environment hands to the QUIC and TLS layers: the runtime object and the description
// of the TLS crypto provider.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "base/time.h"
#include "core/env/io_error.h"

namespace velmora::env {

// The QUIC layer's view of the environment's runtime: its clock, tasks and the one refusal of
// sockets that do not come from env_bind_udp.
struct QuicRuntime {
    virtual ~QuicRuntime() = default;
    // The monotonic time, never earlier than the epoch.
    virtual Instant quic_runtime_now() = 0;
    virtual void quic_runtime_spawn(asio::awaitable<void> task) = 0;
    // Closes `fd` in every case and refuses: QUIC endpoints take their sockets from env_bind_udp.
    IoResult<void> quic_runtime_wrap_socket(int fd);
};

inline constexpr const char* kWrapSocketRefused = "use Env::env_bind_udp for QUIC sockets";

// The TLS crypto provider of outbound streams: the suites, groups and signature schemes it
// offers, in order.
struct TlsSuites {
    std::vector<std::string> cipher_suites;
    std::vector<std::string> kx_groups;
    std::vector<std::string> signature_verification_algorithms;

    static TlsSuites standard();
    // The debug form names the record as peers' logs know it:
    // CryptoProvider { cipher_suites: [...], kx_groups: [...], ... }
    std::string debug() const;
};

}  // namespace velmora::env
