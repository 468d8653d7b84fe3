// The message-store work the crash tests cut short, shared by the test and its child process:
// a thread reply that mentions the own Ghost and a message with two attachments, stored in one
// transaction, with blob claims kept as rows.
#pragma once

#include <string>

#include "base/try.h"
#include "core/vault/msgstore/delete.h"
#include "core/vault/msgstore/store.h"
#include "core/vault/typed.h"

namespace velmora::vault::msgcrash {

inline KeyMaterial key() {
    KeyMaterial k;
    for (std::size_t i = 0; i < 64; ++i) k[i] = static_cast<uint8_t>(0x3C ^ i);
    return k;
}

inline Id32 id_of(uint8_t n, uint8_t salt) {
    Id32 id{};
    id[0] = salt;
    id[31] = n;
    return id;
}
inline const Id32 kOwn = id_of(1, 0xAA);
inline const Id32 kPeer = id_of(2, 0xBB);
inline const wire::ConvRef kConv = wire::ConvChannel{id_of(9, 0x77), 1};
inline const Id32 kRoot = id_of(100, 0);

// One claim row per (blob, origin) pair, written in the caller's transaction.
struct RowClaims : BlobClaims {
    static RowKey key(VaultTxn& txn, const content::BlobRef& b, const ClaimOrigin& o) {
        Bytes id = to_bytes(b.id.view());
        append(id, o.index() == 0 ? std::get<ClaimChannel>(o).group.view()
                                  : std::get<ClaimPair>(o).low.view());
        return row_key(*txn.vault().index_keys, RowKind::BlobClaims, id);
    }
    VaultResult<void> add_blob_claim(VaultTxn& txn, const content::BlobRef& b,
                                     const ClaimOrigin& o) override {
        return vault_put_row(txn, RowKind::BlobClaims, key(txn, b, o), Bytes{1});
    }
    VaultResult<void> release_blob_claim(VaultTxn& txn, const content::BlobRef& b,
                                         const ClaimOrigin& o) override {
        return vault_delete_row(txn, RowKind::BlobClaims, key(txn, b, o));
    }
    VaultResult<std::optional<Bytes>> read_blob_row(VaultTxn&, const content::BlobRef&) override {
        return std::optional<Bytes>{};
    }
};

inline StoredMessage message(const Id32& id, const Id32& author, content::MessageContent c) {
    StoredMessage m;
    m.id = id;
    m.conv = kConv;
    m.author = author;
    m.sent_at = 5'000'000;
    m.received_at = 5'000;
    m.content = std::move(c);
    return m;
}

inline StoredMessage root_message() {
    return message(kRoot, kOwn, content::TextContent{"root", std::nullopt, {}, std::nullopt});
}

inline std::vector<StoredMessage> family() {
    content::AttachmentSetContent set;
    for (uint8_t b = 1; b <= 2; ++b) {
        content::AttachmentContent a;
        a.blob.id = id_of(b, 0xB0);
        a.name = "part" + std::to_string(b);
        set.attachments.push_back(a);
    }
    return {message(id_of(1, 0x20), kPeer,
                    content::ThreadReplyContent{kRoot, {"hi", std::nullopt, {kOwn}, std::nullopt}}),
            message(id_of(2, 0x20), kPeer, set)};
}

inline MsgStoreCtx context() {
    return MsgStoreCtx{
        kOwn, std::make_shared<MessageStoreShared>(), std::make_shared<RowClaims>(), nullptr, {}};
}

inline VaultResult<void> store_all(VaultHandle& v, const std::vector<StoredMessage>& ms) {
    auto ctx = context();
    VELMORA_TRY(t, vault_begin(v));
    for (const auto& m : ms) VELMORA_TRY_VOID(store_message_rows(ctx, *t, m, 0));
    return vault_commit(std::move(*t));
}

}  // namespace velmora::vault::msgcrash
