#include "core/vault/stretch.h"

#include <atomic>
#include <semaphore>

namespace velmora::vault {
namespace {

std::counting_semaphore<kMaxStretches> g_slots(kMaxStretches);
std::atomic<int> g_running{0};
std::atomic<int> g_peak{0};
std::atomic<uint64_t> g_count{0};

struct Slot {
    Slot() {
        g_slots.acquire();
        g_count.fetch_add(1);
        const int now = g_running.fetch_add(1) + 1;
        int peak = g_peak.load();
        while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
        }
    }
    ~Slot() {
        g_running.fetch_sub(1);
        g_slots.release();
    }
};

}  // namespace

VaultResult<Secret<32>> stretch_passphrase_alt(ByteView secret, const ByteArray<16>& salt,
                                               const crypto::Argon2Params& params) {
    if (secret.size() > UINT32_MAX) return corrupt();
    Slot slot;
    auto out = crypto::argon2id(secret, salt, params);
    if (!out || out->size() != 32) return corrupt();
    return Secret<32>(view(*out));
}

asio::awaitable<VaultResult<Secret<32>>> run_key_stretch(env::EnvHandle env, SecretBytes secret,
                                                         ByteArray<16> salt,
                                                         crypto::Argon2Params params) {
    auto job = [s = std::move(secret), salt, params]() mutable {
        auto r = stretch_passphrase_alt(view(s), salt, params);
        SecretBytes().swap(s);  // the copy is wiped as soon as the stretch is done
        return r;
    };
    auto stopped = [] { return VaultResult<Secret<32>>(std::unexpected(stretch_stopped_error())); };
    co_return co_await blocking_or_stopped(std::move(env), std::move(job), stopped);
}

VaultError stretch_stopped_error() {
    return VaultError{
        verr::Io{env::IoError::make(env::IoKind::Other, std::string(kStretchStopped))}};
}

uint64_t stretch_count() {
    return g_count.load();
}
int stretch_peak() {
    return g_peak.load();
}
void reset_stretch_peak() {
    g_peak.store(g_running.load());
}

}  // namespace velmora::vault
