// Finding a stored message by conversation and identifier: the index row gives its position,
// the message row at that position must hold the same identifier. A dangling or stale index row
// reads as not found and is left as it is.
#pragma once

#include <cstdint>
#include <optional>

#include "core/vault/keys.h"
#include "core/vault/stored/message_record.h"
#include "core/vault/vault.h"

namespace velmora::vault {

struct FoundMessage {
    uint64_t position = 0;
    StoredMessage message;
};

// In a read transaction of its own: sees the last committed state.
VaultResult<std::optional<FoundMessage>> read_message_index(const VaultHandle& v, const Id32& own,
                                                            const wire::ConvRef& conv,
                                                            const Id32& id);
// In the caller's write transaction: sees its earlier writes.
VaultResult<std::optional<FoundMessage>> read_message_index_for(VaultTxn& txn, const Id32& own,
                                                                const wire::ConvRef& conv,
                                                                const Id32& id);
VaultResult<std::optional<StoredMessage>> message_index_lookup(VaultTxn& txn, const Id32& own,
                                                               const wire::ConvRef& conv,
                                                               const Id32& id);

// Row keys of one message's family.
RowKey message_row_key(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv,
                       uint64_t position);
RowKey message_index_key(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv,
                         const Id32& id);
// The position a MsgIndex value holds; Corrupt when it is not one whole varint start.
VaultResult<uint64_t> decode_index_value(SecretBytes value);

}  // namespace velmora::vault
