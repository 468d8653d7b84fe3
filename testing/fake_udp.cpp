#include "testing/fake_udp.h"

#include <cerrno>

namespace velmora::testing {

env::IoResult<std::size_t> FakeUdp::udp_try_recv(Bytes& buffer, env::RecvMeta& meta) {
    Receive r;
    {
        std::lock_guard lock(mu_);
        if (receives_.empty()) return env::os_fail(EAGAIN);
        r = std::move(receives_.front());
        receives_.pop_front();
        ++receives_made_;
    }
    if (std::holds_alternative<Throw>(r)) throw std::bad_alloc();
    if (auto* e = std::get_if<env::IoError>(&r)) return std::unexpected(*e);
    auto& a = std::get<Aggregate>(r);
    std::copy(a.bytes.begin(), a.bytes.end(), buffer.begin());
    meta = a.meta;
    return a.count;
}

}  // namespace velmora::testing
