#include "core/env/cid.h"

#include <cstring>

#include "base/secret.h"

namespace velmora::env {

namespace {
template <std::size_t N>
ConnectionId draw(const EnvRng& rng) {
    ByteArray<N> tmp{};
    rng.fill_env_random(tmp);
    ConnectionId id;
    std::memcpy(id.bytes.data(), tmp.data(), N);
    id.len = N;
    secure_wipe(tmp.data(), N);
    return id;
}
}  // namespace

ConnectionId InitialCidProvider::operator()() const {
    return draw<kInitialCidLen>(rng_);
}
ConnectionId EnvCidGenerator::generate() const {
    return draw<kLocalCidLen>(rng_);
}

}  // namespace velmora::env
