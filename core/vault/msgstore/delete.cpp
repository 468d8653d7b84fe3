#include "core/vault/msgstore/delete.h"

#include <utility>

#include "base/try.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/typed.h"

namespace velmora::vault {

std::vector<content::BlobRef> content_blobs(const content::MessageContent& c) {
    using namespace content;
    std::vector<BlobRef> out;
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, AttachmentContent>) {
                out.push_back(b.blob);
            } else if constexpr (std::is_same_v<B, AttachmentReplyContent> ||
                                 std::is_same_v<B, SensitiveAttachmentContent> ||
                                 std::is_same_v<B, ForwardImageContent>) {
                out.push_back(b.attachment.blob);
            } else if constexpr (std::is_same_v<B, AttachmentSetContent>) {
                for (const auto& a : b.attachments) out.push_back(a.blob);
            }
        },
        c);
    return out;
}

VaultResult<void> remove_message_state_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                           const wire::ConvRef& conv, uint64_t position) {
    const auto& keys = *txn.vault().index_keys;
    VELMORA_TRY_VOID(vault_delete_row(
        txn, RowKind::MsgState, row_key_be64(keys, RowKind::MsgState, conv, ctx.own, position)));
    return vault_delete_row(txn, RowKind::Acks,
                            row_key_be64(keys, RowKind::Acks, conv, ctx.own, position));
}

VaultResult<std::vector<msgstate::AckEntry>> read_acks_row(MsgStoreCtx& ctx, VaultTxn& txn,
                                                           const wire::ConvRef& conv,
                                                           uint64_t position) {
    VELMORA_TRY(row, vault_get_row(txn, RowKind::Acks,
                                   row_key_be64(*txn.vault().index_keys, RowKind::Acks, conv,
                                                ctx.own, position)));
    if (!*row) return std::vector<msgstate::AckEntry>{};
    return decode_acks_row(std::move(**row));
}

VaultResult<void> write_acks_row(VaultTxn& txn, const wire::ConvRef& conv, const Id32& own,
                                 uint64_t position, const std::vector<msgstate::AckEntry>& acks) {
    return vault_put_record(
        txn, RowKind::Acks,
        row_key_be64(*txn.vault().index_keys, RowKind::Acks, conv, own, position), acks);
}

void update_search_terms(MsgStoreCtx& ctx, VaultTxn& txn, const StoredMessage& m) {
    txn.on_commit([shared = ctx.shared, key = search_item_key(m), entry = search_entry_of(m)] {
        std::lock_guard g(shared->lock);
        update_search_entry(shared->search, key, entry);
    });
}

VaultResult<std::optional<DeletedThread>> delete_message_rows(MsgStoreCtx& ctx, VaultTxn& txn,
                                                              uint64_t position,
                                                              const StoredMessage& m) {
    const VaultHandle& v = txn.vault();
    if (m.content && ctx.blobs) {
        const ClaimOrigin origin = claim_origin(m.conv, ctx.own);
        for (const auto& blob : content_blobs(*m.content))
            VELMORA_TRY_VOID(ctx.blobs->release_blob_claim(txn, blob, origin));
    }
    VELMORA_TRY_VOID(
        vault_delete_row(txn, RowKind::Messages, message_row_key(v, ctx.own, m.conv, position)));
    VELMORA_TRY_VOID(remove_message_state_row(ctx, txn, m.conv, position));
    VELMORA_TRY_VOID(
        vault_delete_row(txn, RowKind::MsgIndex, message_index_key(v, ctx.own, m.conv, m.id)));
    txn.on_commit([shared = ctx.shared, key = search_item_key(m)] {
        std::lock_guard g(shared->lock);
        update_search_entry(shared->search, key, std::nullopt);
    });
    queue_size_remove(ctx, txn, m.conv, m.author, position);
    mark_conv_changed(*ctx.shared, m.conv);
    if (auto root = thread_root_of(m.content)) {
        VELMORA_TRY(summary, remove_thread_reply(ctx, txn, m.conv, *root, position));
        return std::optional<DeletedThread>(DeletedThread{*root, std::move(*summary)});
    }
    return std::optional<DeletedThread>{};
}

VaultResult<void> delete_message_with_notice(MsgStoreCtx& ctx, VaultTxn& txn, uint64_t position,
                                             StoredMessage m) {
    VELMORA_TRY(done, delete_message_rows(ctx, txn, position, m));
    if (*done)
        queue_commit_notice(*ctx.shared, txn,
                            ThreadNotice{(*done)->root, std::move(m), (*done)->summary, true});
    return {};
}

}  // namespace velmora::vault
