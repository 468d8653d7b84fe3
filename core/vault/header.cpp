#include "core/vault/header.h"

#include "base/codec.h"

namespace velmora::vault {

Bytes encode_vault_header(const VaultHeader& h) {
    Bytes out;
    Writer<GrowSink<Bytes>> w{GrowSink<Bytes>(out)};
    w.byte(h.version);
    w.bytes(h.salt);
    w.varint(h.binding.index());
    if (auto* p = std::get_if<binding::Protected>(&h.binding)) {
        w.varint(p->blob.size());
        w.bytes(p->blob);
    } else if (auto* r = std::get_if<binding::Reserved16>(&h.binding)) {
        w.bytes(r->bytes);
    } else if (auto* k = std::get_if<binding::KeyStore>(&h.binding)) {
        w.bytes(k->key_id);
    }
    w.bytes(h.nonce);
    w.varint(h.wrapped_key.size());
    w.bytes(h.wrapped_key);
    return out;
}

std::optional<VaultHeader> decode_vault_header(ByteView in) {
    Reader r(in);
    VaultHeader h;
    uint64_t tag = 0;
    if (!r.byte(h.version) || !r.copy(h.salt.data(), h.salt.size()) || !r.varint<32>(tag)) {
        return std::nullopt;
    }
    ByteView v;
    uint64_t len = 0;
    switch (tag) {
        case 0:
            h.binding = binding::None{};
            break;
        case 1:
            if (!r.varint<64>(len) || !r.take(len, v)) return std::nullopt;
            h.binding = binding::Protected{to_bytes(v)};
            break;
        case 2: {
            binding::Reserved16 b;
            if (!r.copy(b.bytes.data(), 16)) return std::nullopt;
            h.binding = b;
            break;
        }
        case 3: {
            binding::KeyStore b;
            if (!r.copy(b.key_id.data(), 16)) return std::nullopt;
            h.binding = b;
            break;
        }
        default:
            return std::nullopt;
    }
    if (!r.copy(h.nonce.data(), h.nonce.size()) || !r.varint<64>(len) || !r.take(len, v)) {
        return std::nullopt;
    }
    h.wrapped_key = to_bytes(v);
    return h;
}

VaultResult<std::optional<VaultHeader>> header_in_txn(StoreTxn& txn) {
    auto got = txn.get(Table::Meta, meta_key(kMetaHeader));
    if (!got) return db_fail(std::move(got.error()));
    if (!*got) return std::optional<VaultHeader>();
    auto h = decode_vault_header(**got);
    if (!h) return corrupt();
    return h;
}

VaultResult<std::optional<VaultHeader>> load_header_row(Store& store) {
    auto txn = store.begin_read();
    if (!txn) return db_fail(std::move(txn.error()));
    return header_in_txn(**txn);
}

VaultResult<std::optional<VaultHeader>> read_vault_header(Store& store) {
    auto h = load_header_row(store);
    if (h && *h && (*h)->version != 1 && (*h)->version != 2) return corrupt();
    return h;
}

bool is_bound(const DeviceBinding& b) {
    return !std::holds_alternative<binding::None>(b);
}

}  // namespace velmora::vault
