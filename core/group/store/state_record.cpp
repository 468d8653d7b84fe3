#include "core/group/store/state_record.h"

namespace velmora::group::store {

std::expected<KernelState, CodecError> decode_group_state_record(ByteView input,
                                                                 std::size_t fields) {
    if (input.empty()) return std::unexpected(CodecError::InputEnded);
    if (fields != kGroupStateFields) return std::unexpected(CodecError::UnknownLength);
    return decode<KernelState>(input);
}

}  // namespace velmora::group::store
