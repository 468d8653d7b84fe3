// The reader every stored group state goes through: the kernel state's version-gated codec, read
// from the front of the input. Unlike the strict decoder for bytes from peers, bytes after the
// record are left unread, so a stored state written by an older build with a longer row loads.
#pragma once

#include <expected>

#include "base/codec.h"
#include "core/group/kernel/state.h"

namespace velmora::group::store {

inline constexpr std::size_t kGroupStateFields = 15;

// `fields` is the declared field count (15); any other count is refused as an invalid length.
std::expected<KernelState, CodecError> decode_group_state_record(
    ByteView input, std::size_t fields = kGroupStateFields);

}  // namespace velmora::group::store
