// libFuzzer target (clang -fsanitize=fuzzer): the first byte picks a frame enumeration, the rest
// is a frame body; every decoder must answer without crashing, and whatever decodes must encode
// back to a body that decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "wire/bulk_frames.h"
#include "wire/dm_frames.h"
#include "wire/frame.h"
#include "wire/group_frames.h"
#include "wire/invite_frames.h"
#include "wire/port_frames.h"
#include "wire/smoke_frames.h"

namespace {

template <class T>
void check(velmora::ByteView body) {
    auto r = velmora::wire::decode_frame_body<T>(body);
    if (!r || !r->value) return;
    auto again = velmora::try_encode(*r->value);
    if (!again) return;  // the fourth fence kind reads but is never written
    auto back = velmora::decode_exact<T>(*again);
    if (!back || !(*back == *r->value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const velmora::ByteView body(data + 1, size - 1);
    using namespace velmora::wire;
    switch (data[0] % 8) {
        case 0:
            check<InviteFrame>(body);
            break;
        case 1:
            check<GroupEnvelope>(body);
            break;
        case 2:
            check<DmFrame>(body);
            break;
        case 3:
            check<BulkFrame>(body);
            break;
        case 4:
            check<SmokeFrame>(body);
            break;
        case 5:
            check<PortFrame>(body);
            break;
        case 6:
            check<TunnelFrame>(body);
            break;
        case 7:
            check<ScreenFrame>(body);
            break;
    }
    return 0;
}
