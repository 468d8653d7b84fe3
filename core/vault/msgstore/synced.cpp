#include "core/vault/msgstore/synced.h"

#include "base/try.h"
#include "core/vault/msgstore/lookup.h"
#include "core/vault/msgstore/threads.h"
#include "core/vault/row_check.h"
#include "core/vault/typed.h"
#include "platform/crypto/blake3.h"

namespace velmora::vault {
namespace {

// Switches operation logging off for the applier's writes and restores it afterwards.
class NotLogged {
  public:
    explicit NotLogged(VaultTxn& txn) : txn_(txn), was_(txn.replaying) { txn.replaying = true; }
    ~NotLogged() { txn_.replaying = was_; }
    NotLogged(const NotLogged&) = delete;
    NotLogged& operator=(const NotLogged&) = delete;

  private:
    VaultTxn& txn_;
    bool was_;
};

VaultResult<SyncOutcome> delete_if_present(VaultTxn& txn, RowKind kind, const RowKey& key) {
    VELMORA_TRY(row, vault_get_row(txn, kind, key));
    if (!*row) return SyncOutcome::Skipped;
    NotLogged off(txn);
    VELMORA_TRY_VOID(vault_delete_row(txn, kind, key));
    return SyncOutcome::Deleted;
}

VaultResult<SyncOutcome> write_unlogged(VaultTxn& txn, RowKind kind, const RowKey& key,
                                        ByteView value) {
    NotLogged off(txn);
    VELMORA_TRY_VOID(vault_put_row(txn, kind, key, value));
    return SyncOutcome::Written;
}

// The local message at (conversation, position), read whole.
VaultResult<std::optional<StoredMessage>> local_message(VaultTxn& txn, const Id32& own,
                                                        const wire::ConvRef& conv,
                                                        uint64_t position) {
    VELMORA_TRY(row, vault_get_row(txn, RowKind::Messages,
                                   message_row_key(txn.vault(), own, conv, position)));
    if (!*row) return std::optional<StoredMessage>{};
    VELMORA_TRY(m, read_stored_message_row(std::move(**row)));
    return std::optional<StoredMessage>(std::move(*m));
}

// The translated position, or none to skip: held positions and the map's rule.
VaultResult<std::optional<uint64_t>> translated(VaultTxn& txn, SyncContext& sync,
                                                const wire::ConvRef& conv, uint64_t s,
                                                bool* had_entry = nullptr) {
    if (sync.held.contains({conv_bytes(conv), s})) return std::optional<uint64_t>{};
    VELMORA_TRY(map, load_seqmap(sync, txn, conv));
    if (had_entry) *had_entry = (*map)->numbers.contains(s);
    return translate_position(**map, s);
}

}  // namespace

RowKey seqmap_row_key(const KindKeyTable& keys, const Id32& own, const Id16& sibling,
                      const wire::ConvRef& conv) {
    Bytes id = to_bytes(as_bytes(kSeqMapPrefix));
    append(id, sibling);
    append(id, conv_point(conv, own));
    return row_key(keys, RowKind::Smoke, id);
}

Id32 seqmap_placed_key(const Id32& message, const Id16& device, uint64_t position) {
    Bytes input = to_bytes(device.view());
    for (int i = 7; i >= 0; --i) input.push_back(static_cast<uint8_t>(position >> (8 * i)));
    const Secret<32> mask = crypto::blake3_derive_key(kPlacedLabel, input);
    Id32 out = message;
    for (std::size_t i = 0; i < 32; ++i) out[i] ^= mask[i];
    return out;
}

std::optional<uint64_t> translate_position(const SeqMap& map, uint64_t s) {
    if (auto it = map.numbers.find(s); it != map.numbers.end()) {
        if (it->second == kSeqNone) return std::nullopt;
        return it->second;
    }
    if (map.full_from && s >= *map.full_from) return std::nullopt;
    return s;
}

VaultResult<SeqMap*> load_seqmap(SyncContext& sync, VaultTxn& txn, const wire::ConvRef& conv) {
    const Bytes c = conv_bytes(conv);
    if (auto it = sync.maps.find(c); it != sync.maps.end()) return &it->second.map;
    SyncContext::Cached cached{{}, false, conv};
    if (!sync.snapshot) {
        VELMORA_TRY(row, vault_get_record<SeqMap>(txn, RowKind::Smoke,
                                                  seqmap_row_key(*txn.vault().index_keys, sync.own,
                                                                 sync.sibling, conv)));
        if (*row) cached.map = std::move(**row);
    }
    return &sync.maps.emplace(c, std::move(cached)).first->second.map;
}

VaultResult<bool> place_in_seqmap(SyncContext& sync, VaultTxn& txn, const wire::ConvRef& conv,
                                  uint64_t s, std::optional<uint64_t> local) {
    VELMORA_TRY(map, load_seqmap(sync, txn, conv));
    auto& cached = sync.maps.at(conv_bytes(conv));
    SeqMap& m = **map;
    const uint64_t value = local.value_or(kSeqNone);
    if (value == s) {
        cached.dirty = m.numbers.erase(s) > 0 || cached.dirty;
        return true;
    }
    auto it = m.numbers.find(s);
    if (it == m.numbers.end() && !sync.snapshot && m.numbers.size() >= kSeqMapMaxEntries) {
        if (!m.full_from || *m.full_from > s) {
            m.full_from = s;
            cached.dirty = true;
        }
        return false;
    }
    if (it == m.numbers.end() || it->second != value) {
        m.numbers[s] = value;
        cached.dirty = true;
    }
    return true;
}

VaultResult<void> flush_seqmaps(SyncContext& sync, VaultTxn& txn) {
    if (sync.snapshot) return {};
    for (auto& [c, cached] : sync.maps) {
        if (!cached.dirty) continue;
        const RowKey key =
            seqmap_row_key(*txn.vault().index_keys, sync.own, sync.sibling, cached.conv);
        if (cached.map.numbers.empty() && !cached.map.full_from)
            VELMORA_TRY_VOID(vault_delete_row(txn, RowKind::Smoke, key));
        else
            VELMORA_TRY_VOID(vault_put_record(txn, RowKind::Smoke, key, cached.map));
        cached.dirty = false;
    }
    return {};
}

VaultResult<SyncOutcome> apply_synced_index_row(VaultTxn& txn, SyncContext& sync,
                                                const wire::ConvRef& conv, const Id32& message,
                                                std::optional<ByteView> value) {
    const RowKey key = message_index_key(txn.vault(), sync.own, conv, message);
    if (!value) return delete_if_present(txn, RowKind::MsgIndex, key);
    auto s = decode_exact<uint64_t>(*value);
    if (!s) return corrupt();
    VELMORA_TRY(here, read_message_index_for(txn, sync.own, conv, message));
    if (*here) {
        VELMORA_TRY_VOID(place_in_seqmap(sync, txn, conv, *s, (*here)->position));
        return SyncOutcome::Skipped;
    }
    VELMORA_TRY(placed, read_message_index_for(txn, sync.own, conv,
                                               seqmap_placed_key(message, sync.sibling, *s)));
    if (*placed) {
        VELMORA_TRY_VOID(place_in_seqmap(sync, txn, conv, *s, (*placed)->position));
        return SyncOutcome::Skipped;
    }
    VELMORA_TRY(map, load_seqmap(sync, txn, conv));
    const auto t = translate_position(**map, *s);
    if (!t) return SyncOutcome::Skipped;
    VELMORA_TRY(local, local_message(txn, sync.own, conv, *t));
    if (!*local) {
        VELMORA_TRY_VOID(place_in_seqmap(sync, txn, conv, *s, std::nullopt));
    } else if ((*local)->id != message) {
        VELMORA_TRY_VOID(place_in_seqmap(sync, txn, conv, *s, std::nullopt));
        return SyncOutcome::Skipped;
    }
    const SecretBytes position = encode_secure(*t);
    return write_unlogged(txn, RowKind::MsgIndex, key, view(position));
}

VaultResult<SyncOutcome> apply_synced_reply_row(VaultTxn& txn, SyncContext& sync,
                                                const wire::ConvRef& conv, const Id32& root,
                                                uint64_t s, std::optional<ByteView> value) {
    bool had_entry = false;
    VELMORA_TRY(t, translated(txn, sync, conv, s, &had_entry));
    if (!*t) return SyncOutcome::Skipped;
    const RowKey key =
        suffix_row_key(*txn.vault().index_keys, RowKind::ThreadReplies, conv, sync.own, root, **t);
    if (!value) return delete_if_present(txn, RowKind::ThreadReplies, key);
    auto rec = decode_exact<ThreadRepliesRecord>(*value);
    if (!rec) return corrupt();
    VELMORA_TRY(local, local_message(txn, sync.own, conv, **t));
    if (!*local) {
        if (had_entry) return SyncOutcome::Skipped;
        return write_unlogged(txn, RowKind::ThreadReplies, key, *value);
    }
    const StoredMessage& m = **local;
    const auto local_root = thread_root_of(m.content);
    if (!local_root || *local_root != root || m.author != rec->replier ||
        clamped_activity_time(m.sent_at, m.received_at) != rec->at)
        return SyncOutcome::Skipped;
    return write_unlogged(txn, RowKind::ThreadReplies, key, *value);
}

VaultResult<SyncOutcome> apply_synced_state_row(VaultTxn& txn, SyncContext& sync, RowKind kind,
                                                const wire::ConvRef& conv, uint64_t s,
                                                std::optional<ByteView> value) {
    if (kind != RowKind::MsgState && kind != RowKind::Acks) return bad_key();
    VELMORA_TRY(t, translated(txn, sync, conv, s));
    if (!*t) return SyncOutcome::Skipped;
    const RowKey key = row_key_be64(*txn.vault().index_keys, kind, conv, sync.own, **t);
    if (!value) return delete_if_present(txn, kind, key);
    VELMORA_TRY(local, local_message(txn, sync.own, conv, **t));
    if (!*local || !(*local)->content) return SyncOutcome::Skipped;
    if (kind == RowKind::MsgState) {
        auto state = decode_exact<MessageState>(*value);
        if (!state) return corrupt();
        const auto wanted = msgstate::initial_state(state_target_of(*(*local)->content));
        if (!wanted || wanted->index() != state->index()) return SyncOutcome::Skipped;
    } else if (!check_decodes_as<std::vector<msgstate::AckEntry>>(key, *value)) {
        // A malformed list would make this message's acknowledgements unreadable here.
        return corrupt();
    }
    return write_unlogged(txn, kind, key, *value);
}

}  // namespace velmora::vault
