#include "core/vault/msgstore/lookup.h"

#include "base/codec.h"
#include "base/try.h"
#include "core/vault/walk.h"

namespace velmora::vault {

RowKey message_row_key(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv,
                       uint64_t position) {
    return row_key_be64(*v.index_keys, RowKind::Messages, conv, own, position);
}

RowKey message_index_key(const VaultHandle& v, const Id32& own, const wire::ConvRef& conv,
                         const Id32& id) {
    return message_index_row_key(*v.index_keys, conv, own, id);
}

VaultResult<uint64_t> decode_index_value(SecretBytes value) {
    SecretBytes local = std::move(value);
    auto n = decode<uint64_t>(view(local));
    secure_wipe(MutByteView(local.data(), local.size()));
    if (!n) return corrupt();
    return *n;
}

namespace {

// The lookup over any row reader: `get` answers the opened row of (kind, key) or none.
template <class Get>
VaultResult<std::optional<FoundMessage>> lookup(const VaultHandle& v, const Id32& own,
                                                const wire::ConvRef& conv, const Id32& id,
                                                Get&& get) {
    VELMORA_TRY(index, get(RowKind::MsgIndex, message_index_key(v, own, conv, id)));
    if (!*index) return std::optional<FoundMessage>{};
    VELMORA_TRY(position, decode_index_value(std::move(**index)));
    VELMORA_TRY(row, get(RowKind::Messages, message_row_key(v, own, conv, *position)));
    if (!*row) return std::optional<FoundMessage>{};
    VELMORA_TRY(msg, read_stored_message_row(std::move(**row)));
    if (msg->id != id) return std::optional<FoundMessage>{};
    return std::optional<FoundMessage>(FoundMessage{*position, std::move(*msg)});
}

}  // namespace

VaultResult<std::optional<FoundMessage>> read_message_index(const VaultHandle& v, const Id32& own,
                                                            const wire::ConvRef& conv,
                                                            const Id32& id) {
    StoreGuard guard(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto t = v.database->begin_read();
    if (!t) return db_fail(t.error());
    StoreTxn& rows = **t;
    return lookup(v, own, conv, id,
                  [&](RowKind kind, const RowKey& key) -> VaultResult<std::optional<SecretBytes>> {
                      VELMORA_TRY(stored, stored_row_key(kind, key));
                      return get_sealed_row(rows, *v.table_keys, kind, *stored);
                  });
}

VaultResult<std::optional<FoundMessage>> read_message_index_for(VaultTxn& txn, const Id32& own,
                                                                const wire::ConvRef& conv,
                                                                const Id32& id) {
    return lookup(txn.vault(), own, conv, id,
                  [&](RowKind kind, const RowKey& key) { return vault_get_row(txn, kind, key); });
}

VaultResult<std::optional<StoredMessage>> message_index_lookup(VaultTxn& txn, const Id32& own,
                                                               const wire::ConvRef& conv,
                                                               const Id32& id) {
    VELMORA_TRY(found, read_message_index_for(txn, own, conv, id));
    if (!*found) return std::optional<StoredMessage>{};
    return std::optional<StoredMessage>(std::move((*found)->message));
}

}  // namespace velmora::vault
