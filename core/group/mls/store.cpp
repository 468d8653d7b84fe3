#include "core/group/mls/store.h"

#include <algorithm>

#include "base/codec.h"
#include "base/try.h"
#include "core/vault/walk.h"

namespace velmora::group {

using vault::VaultError;
using vault::VaultResult;

namespace {

// The row value before sealing: the record key, then the enveloped value.
struct MlsRowValue {
    Bytes record_key;
    SecretBytes value;
    VELMORA_RECORD(MlsRowValue, record_key, value);
};

bool elements_enveloped(mls::RecordKind kind) {
    return kind == mls::RecordKind::OwnLeafNodes || kind == mls::RecordKind::ProposalQueueRefs;
}

VaultResult<MlsRowValue> decode_row_value(ByteView plain) {
    auto pair = decode_exact<MlsRowValue>(plain);
    if (!pair) return vault::corrupt();
    return std::move(*pair);
}

}  // namespace

Bytes envelope_value(ByteView value) {
    Bytes out;
    out.reserve(value.size() + 1);
    out.push_back(kCompactEnvelope);
    append(out, value);
    return out;
}

VaultResult<Bytes> open_envelope(ByteView stored) {
    // The JSON form is never written by this system; a value in it (or an empty one) is damage.
    if (stored.empty() || stored[0] != kCompactEnvelope) return vault::corrupt();
    return to_bytes(stored.subspan(1));
}

Bytes envelope_list(mls::RecordKind kind, const std::vector<Bytes>& elements) {
    std::vector<Bytes> items;
    items.reserve(elements.size());
    for (const auto& e : elements)
        items.push_back(elements_enveloped(kind) ? envelope_value(e) : e);
    return envelope_value(encode(items));
}

VaultResult<std::vector<Bytes>> open_list(mls::RecordKind kind, ByteView stored) {
    VELMORA_TRY(inner, open_envelope(stored));
    auto items = decode_exact<std::vector<Bytes>>(*inner);
    if (!items) return vault::corrupt();
    if (!elements_enveloped(kind)) return std::move(*items);
    std::vector<Bytes> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
        VELMORA_TRY(e, open_envelope(item));
        out.push_back(std::move(*e));
    }
    return out;
}

VaultResult<void> put_mls_record_row(vault::VaultTxn& txn, const Id32& group, ByteView record_key,
                                     std::optional<ByteView> value) {
    const auto key = mls_row_key(*txn.vault().index_keys, group, record_key);
    if (!value) return vault::vault_delete_row(txn, vault::RowKind::Mls, key);
    MlsRowValue pair{to_bytes(record_key), SecretBytes(value->begin(), value->end())};
    auto plain = try_encode_secure(pair);  // wiped when it goes
    if (!plain) return vault::corrupt();
    return vault::vault_put_row(txn, vault::RowKind::Mls, key, view(*plain));
}

VaultResult<std::optional<Bytes>> read_mls_record_row(vault::VaultTxn& txn, const Id32& group,
                                                      ByteView record_key) {
    const auto key = mls_row_key(*txn.vault().index_keys, group, record_key);
    VELMORA_TRY(plain, vault::vault_get_row(txn, vault::RowKind::Mls, key));
    if (!*plain) return std::optional<Bytes>{};
    VELMORA_TRY(pair, decode_row_value(view(**plain)));
    if (!std::ranges::equal(pair->record_key, record_key)) return vault::corrupt();
    return std::optional<Bytes>(Bytes(pair->value.begin(), pair->value.end()));
}

VaultResult<std::map<Bytes, Bytes>> list_mls_rows(vault::VaultTxn& txn, const Id32& group) {
    const auto prefix = vault::id_prefix(*txn.vault().index_keys, vault::RowKind::Mls, group);
    VELMORA_TRY(rows, vault::range_walk_in_txn(txn, vault::RowKind::Mls, prefix, nullptr, nullptr,
                                               false, UINT64_MAX));
    std::map<Bytes, Bytes> out;
    for (auto& row : *rows) {
        VELMORA_TRY(pair, decode_row_value(view(row.value)));
        // A row filed under another record's key is damage, as on a direct read.
        if (mls_row_key(*txn.vault().index_keys, group, pair->record_key).bytes != row.key)
            return vault::corrupt();
        out.emplace(std::move(pair->record_key), Bytes(pair->value.begin(), pair->value.end()));
    }
    return out;
}

VaultResult<void> drop_mls_rows(vault::VaultTxn& txn, const Id32& group) {
    const auto prefix = vault::id_prefix(*txn.vault().index_keys, vault::RowKind::Mls, group);
    VELMORA_TRY(keys, vault::list_row_keys(txn, vault::RowKind::Mls, prefix, false, UINT64_MAX));
    for (const auto& key : *keys) {
        auto r = vault::vault_delete_row(
            txn, vault::RowKind::Mls, vault::row_key_from_stored_bytes(vault::RowKind::Mls, key));
        if (!r) return r;
    }
    return {};
}

MlsStore MlsStore::direct(vault::VaultTxn& txn, const Id32& group, MlsPreimageHook journal,
                          uint64_t step) {
    return MlsStore(group, Direct{&txn, std::move(journal), step});
}

VaultResult<MlsStore> MlsStore::overlay(vault::VaultTxn& txn, const Id32& group, bool untracked) {
    VELMORA_TRY(records, list_mls_rows(txn, group));
    Overlay o;
    o.records = std::move(*records);
    o.untracked = untracked;
    return MlsStore(group, std::move(o));
}

VaultResult<std::optional<Bytes>> MlsStore::read_mls_record(ByteView record_key) {
    if (auto* d = std::get_if<Direct>(&mode_))
        return read_mls_record_row(*d->txn, group_, record_key);
    const auto& o = std::get<Overlay>(mode_);
    auto it = o.records.find(to_bytes(record_key));
    if (it == o.records.end()) return std::optional<Bytes>{};
    return std::optional<Bytes>(it->second);
}

VaultResult<void> MlsStore::write_mls_record(ByteView record_key, std::optional<ByteView> value) {
    if (auto* d = std::get_if<Direct>(&mode_)) {
        if (d->journal)
            if (auto r = d->journal(*d->txn, group_, d->step, record_key); !r) return r;
        return put_mls_record_row(*d->txn, group_, record_key, value);
    }
    auto& o = std::get<Overlay>(mode_);
    Bytes key = to_bytes(record_key);
    auto it = o.records.find(key);
    const bool unchanged = it == o.records.end() ? !value.has_value()
                                                 : value && std::ranges::equal(it->second, *value);
    if (!unchanged && !o.untracked) o.touched.insert(key);
    if (value)
        o.records.insert_or_assign(std::move(key), to_bytes(*value));
    else if (it != o.records.end())
        o.records.erase(it);
    return {};
}

mls::Error MlsStore::to_mls(VaultError e) {
    auto err = mls::Error::storage(static_cast<uint16_t>(e.kind()), vault::vault_error_text(e));
    last_error_ = std::move(e);
    return err;
}

mls::Result<std::optional<Bytes>> MlsStore::read(mls::RecordKind kind, const mls::RecordKey& key) {
    auto stored = read_mls_record(mls::record_key_bytes(kind, key));
    if (!stored) return std::unexpected(to_mls(std::move(stored.error())));
    if (!*stored) return std::optional<Bytes>{};
    auto value = open_envelope(**stored);
    if (!value) return std::unexpected(to_mls(std::move(value.error())));
    return std::optional<Bytes>(std::move(*value));
}

mls::Result<void> MlsStore::write(mls::RecordKind kind, const mls::RecordKey& key, ByteView value) {
    const Bytes stored = envelope_value(value);
    auto r = write_mls_record(mls::record_key_bytes(kind, key), stored);
    if (!r) return std::unexpected(to_mls(std::move(r.error())));
    return {};
}

mls::Result<void> MlsStore::remove(mls::RecordKind kind, const mls::RecordKey& key) {
    auto r = write_mls_record(mls::record_key_bytes(kind, key), std::nullopt);
    if (!r) return std::unexpected(to_mls(std::move(r.error())));
    return {};
}

mls::Result<std::vector<Bytes>> MlsStore::read_list(mls::RecordKind kind,
                                                    const mls::RecordKey& key) {
    auto stored = read_mls_record(mls::record_key_bytes(kind, key));
    if (!stored) return std::unexpected(to_mls(std::move(stored.error())));
    if (!*stored) return std::vector<Bytes>{};
    auto list = open_list(kind, **stored);
    if (!list) return std::unexpected(to_mls(std::move(list.error())));
    return std::move(*list);
}

mls::Result<void> MlsStore::write_list(mls::RecordKind kind, const mls::RecordKey& key,
                                       const std::vector<Bytes>& elements) {
    const Bytes stored = envelope_list(kind, elements);
    auto r = write_mls_record(mls::record_key_bytes(kind, key), stored);
    if (!r) return std::unexpected(to_mls(std::move(r.error())));
    return {};
}

VaultResult<void> flush_mls_store(const MlsStore& store, vault::VaultTxn& txn,
                                  const MlsPreimageHook& journal, uint64_t step) {
    const auto* o = store.overlay_state();
    if (o == nullptr) return vault::corrupt();
    const Id32& group = store.group_id();
    auto put = [&](const Bytes& key) -> VaultResult<void> {
        if (journal)
            if (auto r = journal(txn, group, step, key); !r) return r;
        auto it = o->records.find(key);
        if (it == o->records.end()) return put_mls_record_row(txn, group, key, std::nullopt);
        return put_mls_record_row(txn, group, key, it->second);
    };
    if (!o->untracked) {
        for (const auto& key : o->touched)
            if (auto r = put(key); !r) return r;
        return {};
    }
    VELMORA_TRY(stored, list_mls_rows(txn, group));
    std::set<Bytes> keys;
    for (const auto& [k, v] : *stored) keys.insert(k);
    for (const auto& [k, v] : o->records) keys.insert(k);
    for (const auto& key : keys) {
        auto s = stored->find(key);
        auto m = o->records.find(key);
        if (s != stored->end() && m != o->records.end() && s->second == m->second) continue;
        if (auto r = put(key); !r) return r;
    }
    return {};
}

VaultResult<MlsStore> open_store_before_step(vault::VaultTxn& txn, const Id32& group, uint64_t step,
                                             const StepPreimages& preimages) {
    VELMORA_TRY(store, MlsStore::overlay(txn, group));
    auto& o = std::get<MlsStore::Overlay>(store->mode_);
    const auto ledger_key =
        vault::row_key(*txn.vault().index_keys, vault::RowKind::IntentLedger, group.view());
    VELMORA_TRY(ledger, vault::vault_get_row(txn, vault::RowKind::IntentLedger, ledger_key));
    if (*ledger) o.ledger = Bytes((*ledger)->begin(), (*ledger)->end());
    for (const auto& [key, prior] : preimages.mls_records) {
        o.touched.insert(key);
        if (prior)
            o.records.insert_or_assign(key, *prior);
        else
            o.records.erase(key);
    }
    if (preimages.ledger) o.ledger = *preimages.ledger;

    const Bytes gc_key =
        mls::record_key_bytes(mls::RecordKind::GroupContext, mls::GroupKey{to_bytes(group.view())});
    VELMORA_TRY(stored, store->read_mls_record(gc_key));
    if (!*stored) return vault::corrupt();
    VELMORA_TRY(inner, open_envelope(**stored));
    auto context = mls::load_value<mls::GroupContext>(*inner);
    if (!context || context->epoch != step) return vault::corrupt();
    return std::move(*store);
}

}  // namespace velmora::group
