// The decoding step of the one check that rows from outside this node (a main device's sync
// rows, an imported archive, synced profile rows) pass before they are written: the value must
// decode exactly as its kind's record, and a record that names its own identity must name the
// key's. Each kind's owner registers its check; an unregistered kind is refused.
#pragma once

#include <cstdint>
#include <expected>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/vault/keys.h"

namespace velmora::vault {

// The refusal of a value that does not decode, has bytes after its record, or names another key.
inline constexpr uint8_t kRowRefusedDecode = 8;

using RowCheckResult = std::expected<void, uint8_t>;
using RowCheckFn = RowCheckResult (*)(const RowKey& key, ByteView value);

// Installs the check of one kind (replacing an earlier one); called once at start-up.
void register_row_check(RowKind kind, RowCheckFn fn);
bool row_check_registered(RowKind kind);
RowCheckResult check_row_value(RowKind kind, const RowKey& key, ByteView value);

// The record of a value decoded whole; code 8 on any failure or trailing byte.
template <Decodable T>
std::expected<T, uint8_t> decode_row_exact(ByteView value) {
    auto rec = decode_exact<T>(value);
    if (!rec) return std::unexpected(kRowRefusedDecode);
    return std::move(*rec);
}

// A check that decodes the value as T and compares nothing with the key.
template <Decodable T>
RowCheckResult check_decodes_as(const RowKey&, ByteView value) {
    if (!decode_row_exact<T>(value)) return std::unexpected(kRowRefusedDecode);
    return {};
}

}  // namespace velmora::vault
