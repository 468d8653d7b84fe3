// The vault header under "meta"/"header": the stretch salt, where the device secret comes from,
// and the key material sealed under the key-encryption key.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "base/bytes.h"
#include "core/vault/error.h"
#include "core/vault/store.h"

namespace velmora::vault {

namespace binding {
struct None {
    bool operator==(const None&) const = default;
};
struct Protected {
    Bytes blob;  // the device secret protected by this device's key
    bool operator==(const Protected&) const = default;
};
struct Reserved16 {
    ByteArray<16> bytes{};
    bool operator==(const Reserved16&) const = default;
};
struct KeyStore {
    ByteArray<16> key_id{};
    bool operator==(const KeyStore&) const = default;
};
}  // namespace binding

using DeviceBinding =
    std::variant<binding::None, binding::Protected, binding::Reserved16, binding::KeyStore>;

struct VaultHeader {
    uint8_t version = 1;
    ByteArray<16> salt{};
    DeviceBinding binding;
    ByteArray<24> nonce{};
    Bytes wrapped_key;
    bool operator==(const VaultHeader&) const = default;
};

inline constexpr std::string_view kMetaHeader = "header";
inline constexpr std::string_view kMetaFailures = "failures";
inline constexpr std::string_view kMetaSlot2 = "slot2";
inline constexpr std::size_t kDuressSlotSize = 72;

inline ByteView meta_key(std::string_view k) {
    return ByteView(reinterpret_cast<const uint8_t*>(k.data()), k.size());
}

Bytes encode_vault_header(const VaultHeader& h);
// Bytes after `wrapped_key` are ignored.
std::optional<VaultHeader> decode_vault_header(ByteView in);

// The header inside `txn` (a read or write transaction): none when absent, `Corrupt` when it
// does not decode.
VaultResult<std::optional<VaultHeader>> header_in_txn(StoreTxn& txn);
// In a read transaction of its own.
VaultResult<std::optional<VaultHeader>> load_header_row(Store& store);
// load_header_row, refusing a version other than 1 or 2 with `Corrupt`.
VaultResult<std::optional<VaultHeader>> read_vault_header(Store& store);

bool is_bound(const DeviceBinding& b);

}  // namespace velmora::vault
