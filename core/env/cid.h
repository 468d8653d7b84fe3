// QUIC connection identifiers drawn from the environment's random source, so that no random byte
// of the node comes from elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/time.h"
#include "core/env/env_rng.h"

namespace velmora::env {

struct ConnectionId {
    std::array<uint8_t, 20> bytes{};
    uint8_t len = 0;
    friend bool operator==(const ConnectionId&, const ConnectionId&) = default;
};

inline constexpr uint8_t kInitialCidLen = 20;
inline constexpr uint8_t kLocalCidLen = 8;

// Initial destination ids of outgoing connections: 20 random bytes.
class InitialCidProvider {
  public:
    explicit InitialCidProvider(EnvRng rng) : rng_(std::move(rng)) {}
    ConnectionId operator()() const;

  private:
    EnvRng rng_;
};

// The endpoint's own ids: 8 random bytes, always valid, never expiring by time.
class EnvCidGenerator {
  public:
    explicit EnvCidGenerator(EnvRng rng) : rng_(std::move(rng)) {}
    ConnectionId generate() const;
    bool validate(const ConnectionId&) const { return true; }
    uint8_t length() const { return kLocalCidLen; }
    std::optional<Duration> lifetime() const { return std::nullopt; }

  private:
    EnvRng rng_;
};

class CidGeneratorFactory {
  public:
    explicit CidGeneratorFactory(EnvRng rng) : rng_(std::move(rng)) {}
    std::unique_ptr<EnvCidGenerator> operator()() const {
        return std::make_unique<EnvCidGenerator>(rng_);
    }

  private:
    EnvRng rng_;
};

}  // namespace velmora::env
