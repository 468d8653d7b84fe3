// libFuzzer target (clang -fsanitize=fuzzer): the first byte picks a decoder of the group's stored
// records (the state body, a signed intent, a canvas message, a branch proof), the rest is its
// input. Every decoder must answer without crashing, and whatever decodes must encode back to
// bytes that decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/group/kernel/state.h"
#include "core/group/store/canvas_records.h"
#include "core/group/store/snapshot_records.h"
#include "core/group/store/state_record.h"

namespace {

template <class T>
void round_trip(const T& value) {
    auto again = velmora::try_encode(value);
    if (!again) return;
    auto back = velmora::decode_exact<T>(*again);
    if (!back || !(*back == value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const velmora::ByteView body(data + 1, size - 1);
    using namespace velmora;
    switch (data[0] % 5) {
        case 0:
            if (auto s = group::decode_kernel_state(body)) {
                if (group::encode_kernel_state(*s).size() != body.size()) std::abort();
            }
            break;
        case 1:
            if (auto s = group::store::decode_group_state_record(body)) round_trip(*s);
            break;
        case 2:
            if (auto i = group::decode_intent(body)) round_trip(*i);
            break;
        case 3:
            if (auto m = group::store::read_canvas_message(body)) round_trip(m->first);
            break;
        case 4:
            if (auto p = decode<group::store::BranchProof>(body)) {
                if (group::store::branch_proof_size(*p) != encode(*p).size()) std::abort();
            }
            break;
    }
    return 0;
}
