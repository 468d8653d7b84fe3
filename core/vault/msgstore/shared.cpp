#include "core/vault/msgstore/shared.h"

#include <algorithm>

#include "base/codec.h"

namespace velmora::vault {

ClaimOrigin claim_origin(const wire::ConvRef& conv, const Id32& own) {
    if (const auto* ch = std::get_if<wire::ConvChannel>(&conv))
        return ClaimChannel{ch->group, ch->channel};
    if (const auto* dm = std::get_if<wire::ConvDm>(&conv))
        return ClaimPair{std::min(own, dm->ghost), std::max(own, dm->ghost)};
    return ClaimPair{own, own};
}

Bytes conv_bytes(const wire::ConvRef& conv) {
    return encode(conv);
}

uint64_t message_size(const StoredMessage& m) {
    uint64_t n = 0;
    if (m.content) {
        Bytes b;
        content::encode_stored_content(b, *m.content);
        n += b.size();
    }
    if (m.edit) n += m.edit->text.size();
    return n;
}

uint64_t size_index_total(MessageStoreShared& s) {
    std::lock_guard g(s.lock);
    uint64_t sum = 0;
    for (const auto& [k, e] : s.sizes.entries) sum += e.total;
    return sum;
}

namespace {

void set_in(SizeEntry& e, uint64_t position, std::optional<uint64_t> size) {
    if (auto it = e.sizes.find(position); it != e.sizes.end()) {
        e.total = e.total >= it->second ? e.total - it->second : 0;
        e.sizes.erase(it);
    }
    if (size) {
        e.sizes.emplace(position, *size);
        e.total += *size;
    }
}

void apply_to_shared(MessageStoreShared& s, const wire::ConvRef& conv, const Id32& author,
                     uint64_t position, std::optional<uint64_t> size) {
    std::lock_guard g(s.lock);
    const Bytes c = conv_bytes(conv);
    auto it = s.sizes.entries.find(SizeKey(c, author));
    if (it == s.sizes.entries.end()) {
        if (!size) return;
        it = s.sizes.entries.emplace(SizeKey(c, author), SizeEntry{}).first;
        s.sizes.convs.emplace(c, conv);
    }
    set_in(it->second, position, size);
}

SizeOverlay& overlay_for(MsgStoreCtx& ctx, VaultTxn& txn) {
    if (ctx.overlay.txn != &txn.store() || ctx.overlay.token.expired()) {
        ctx.overlay.changes.clear();
        ctx.overlay.txn = &txn.store();
        auto token = std::make_shared<int>(0);
        ctx.overlay.token = token;
        txn.on_commit([token] {});
    }
    return ctx.overlay;
}

void queue_size_change(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                       const Id32& author, uint64_t position, std::optional<uint64_t> size) {
    overlay_for(ctx, txn).changes[SizeKey(conv_bytes(conv), author)][position] = size;
    {
        std::lock_guard g(ctx.shared->lock);
        ctx.shared->sizes.convs.emplace(conv_bytes(conv), conv);
    }
    txn.on_commit([shared = ctx.shared, conv, author, position, size] {
        apply_to_shared(*shared, conv, author, position, size);
    });
}

}  // namespace

void size_index_remove(MessageStoreShared& s, const wire::ConvRef& conv, const Id32& author,
                       uint64_t position) {
    std::lock_guard g(s.lock);
    auto it = s.sizes.entries.find(SizeKey(conv_bytes(conv), author));
    if (it == s.sizes.entries.end()) return;
    set_in(it->second, position, std::nullopt);
}

void queue_size_set(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv, const Id32& author,
                    uint64_t position, uint64_t size) {
    queue_size_change(ctx, txn, conv, author, position, size);
}

void queue_size_remove(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                       const Id32& author, uint64_t position) {
    queue_size_change(ctx, txn, conv, author, position, std::nullopt);
}

std::map<SizeKey, SizeEntry> size_entries_seen(MsgStoreCtx& ctx, VaultTxn& txn) {
    std::map<SizeKey, SizeEntry> out;
    {
        std::lock_guard g(ctx.shared->lock);
        out = ctx.shared->sizes.entries;
    }
    for (const auto& [key, changes] : overlay_for(ctx, txn).changes) {
        auto& e = out[key];
        for (const auto& [pos, size] : changes) set_in(e, pos, size);
    }
    return out;
}

SizeEntry size_entry_seen(MsgStoreCtx& ctx, VaultTxn& txn, const wire::ConvRef& conv,
                          const Id32& author) {
    const SizeKey key{conv_bytes(conv), author};
    SizeEntry e;
    {
        std::lock_guard g(ctx.shared->lock);
        if (auto it = ctx.shared->sizes.entries.find(key); it != ctx.shared->sizes.entries.end())
            e = it->second;
    }
    auto& ov = overlay_for(ctx, txn).changes;
    if (auto it = ov.find(key); it != ov.end())
        for (const auto& [pos, size] : it->second) set_in(e, pos, size);
    return e;
}

void mark_conv_changed(MessageStoreShared& s, const wire::ConvRef& conv) {
    std::lock_guard g(s.lock);
    s.changed_convs.insert(conv_bytes(conv));
}

bool conv_changed(MessageStoreShared& s, const wire::ConvRef& conv) {
    std::lock_guard g(s.lock);
    return s.changed_convs.contains(conv_bytes(conv));
}

}  // namespace velmora::vault
