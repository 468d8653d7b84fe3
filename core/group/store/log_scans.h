// Whole-kind reads of one group's log rows (epoch records, public snapshots, join rows), and the
// self-describing value form of the MLS storage: "P" and the compact encoding when the value reads
// back from it, else the value's JSON text.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/json_read.h"
#include "core/group/store/epoch_log.h"
#include "core/group/store/snapshot_records.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

inline constexpr uint8_t kMlsCompactTag = 0x50;  // "P"

// Every row of the kind under the group, values decoded in key order; one value that does not
// decode fails the whole scan with Corrupt.
vault::VaultResult<std::vector<EpochRecord>> scan_epoch_records(vault::VaultTxn& txn,
                                                                const Id32& group);
vault::VaultResult<std::vector<PublicSnapshot>> scan_public_snapshots(vault::VaultTxn& txn,
                                                                      const Id32& group);
vault::VaultResult<std::vector<LogJoin>> scan_log_joins(vault::VaultTxn& txn, const Id32& group);

// The JSON form alone.
template <class T>
vault::VaultResult<Bytes> encode_mls_json(const T& value) {
    const std::string text = json::write_text(value);
    Bytes out;
    out.reserve(std::max<std::size_t>(128, text.size()));
    append(out, as_bytes(text));
    return out;
}

template <class T>
vault::VaultResult<Bytes> encode_mls_value(const T& value) {
    auto compact = try_encode(value);
    if (!compact) return vault::corrupt();
    if (decode<T>(*compact)) {
        Bytes out{kMlsCompactTag};
        append(out, *compact);
        return out;
    }
    return encode_mls_json(value);
}

// Bytes after a compact value are not examined; an empty value is JSON and fails.
template <class T>
vault::VaultResult<T> decode_mls_value(ByteView bytes) {
    if (!bytes.empty() && bytes[0] == kMlsCompactTag) {
        auto value = decode<T>(bytes.subspan(1));
        if (!value) return vault::corrupt();
        return std::move(*value);
    }
    auto value = json::read_text<T>(as_text(bytes));
    if (!value) return vault::corrupt();
    return std::move(*value);
}

}  // namespace velmora::group::store
