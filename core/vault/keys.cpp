#include "core/vault/keys.h"

#include <algorithm>
#include <string>

#include "platform/crypto/blake3.h"

namespace velmora::vault {
namespace {

std::string context_of(std::string_view family, RowKind k) {
    std::string ctx = "velmora/vault/";
    ctx += family;
    ctx += '/';
    ctx += row_kind_name(k);
    ctx += "/v1";
    return ctx;
}

std::unique_ptr<KindKeyTable> derive_all(std::string_view family, ByteView root) {
    auto table = std::make_unique<KindKeyTable>();
    for (uint8_t b = 0; b < kRowKindCount; ++b) {
        const auto k = static_cast<RowKind>(b);
        table->keys[b] = derive_key32(context_of(family, k), root);
    }
    return table;
}

void put_be64(Bytes& out, uint64_t n) {
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

void append16(Bytes& out, const ByteArray<16>& h) {
    out.insert(out.end(), h.begin(), h.end());
}

std::optional<RowPlain> plain_if(RowKind kind, RowPlain plain) {
    if (!kind_replicated(kind)) return std::nullopt;
    return plain;
}

}  // namespace

Secret<32> derive_key32(std::string_view context, ByteView material) {
    return crypto::blake3_derive_key(context, material);
}

TableKeys derive_table_keys(ByteView table_root) {
    return derive_all("table", table_root);
}
IndexKeys derive_index_keys(ByteView index_root) {
    return derive_all("index", index_root);
}

Bytes conv_point(const ConvRef& conv, const Id32& own) {
    Bytes out;
    out.reserve(65);
    if (auto* c = std::get_if<ConvChannel>(&conv)) {
        out.push_back(1);
        append(out, c->group.view());
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(c->channel >> (8 * i)));
    } else if (auto* d = std::get_if<ConvDm>(&conv)) {
        out.push_back(2);
        const Id32& lo = std::min(d->ghost, own);
        const Id32& hi = std::max(d->ghost, own);
        append(out, lo.view());
        append(out, hi.view());
    } else {
        out.push_back(3);
        append(out, own.view());
    }
    return out;
}

VaultResult<Bytes> stored_row_key(RowKind kind, const RowKey& key) {
    if (key.kind != kind || key.shape != kind_shape(kind)) return bad_key();
    Bytes out;
    out.reserve(1 + key.bytes.size());
    out.push_back(kind_byte(kind));
    append(out, key.bytes);
    return out;
}

VaultResult<ByteView> key_bytes_for_kind(const RowPrefix& prefix, RowKind kind) {
    if (prefix.kind != kind) return bad_key();
    const bool any = prefix.form == PrefixForm::Raw || prefix.form == PrefixForm::RawAlt;
    if (!any && prefix.form != kind_prefix_form(kind)) return bad_key();
    return ByteView(prefix.bytes);
}

RowKey row_key_from_stored_bytes(RowKind kind, ByteView bytes) {
    return RowKey{to_bytes(bytes), std::nullopt, kind_shape(kind), kind};
}

Bytes varint_bytes(uint64_t n) {
    Bytes out;
    do {
        uint8_t b = n & 0x7F;
        n >>= 7;
        if (n) b |= 0x80;
        out.push_back(b);
    } while (n);
    return out;
}

ByteArray<16> row_key_hash(const KindKeyTable& keys, RowKind kind, ByteView x) {
    const auto full = crypto::blake3_keyed(keys[kind].array(), x);
    ByteArray<16> out;
    std::copy_n(full.begin(), 16, out.begin());
    return out;
}

ByteArray<16> suffix_hash(const KindKeyTable& keys, RowKind kind, std::string_view label,
                          ByteView x, ByteView y) {
    Bytes input = to_bytes(label);
    append(input, varint_bytes(x.size()));
    append(input, x);
    append(input, y);
    return row_key_hash(keys, kind, input);
}

RowKey row_key(const KindKeyTable& keys, RowKind kind, ByteView id) {
    RowKey k{{}, plain_if(kind, PlainId{to_bytes(id)}), KeyShape::Id, kind};
    append16(k.bytes, row_key_hash(keys, kind, id));
    return k;
}

RowKey row_key_be64(const KindKeyTable& keys, RowKind kind, const ConvRef& conv, const Id32& own,
                    uint64_t n) {
    RowKey k{{}, plain_if(kind, PlainConvSeq{conv, n}), KeyShape::ConvSeq, kind};
    append16(k.bytes, row_key_hash(keys, kind, conv_point(conv, own)));
    put_be64(k.bytes, n);
    return k;
}

RowKey message_index_row_key(const KindKeyTable& keys, const ConvRef& conv, const Id32& own,
                             const Id32& message) {
    constexpr RowKind kind = RowKind::MsgIndex;
    const Bytes point = conv_point(conv, own);
    RowKey k{{}, plain_if(kind, PlainMessageIndex{conv, message}), KeyShape::MessageIndex, kind};
    append16(k.bytes, row_key_hash(keys, kind, point));
    append16(k.bytes, suffix_hash(keys, kind, kSuffixMessageIndex, point, message.view()));
    return k;
}

RowKey row_key_id_be64_pair(const KindKeyTable& keys, RowKind kind, const Id32& id, uint64_t a,
                            uint64_t b) {
    RowKey k{{}, std::nullopt, KeyShape::IdSeqSeq, kind};
    append16(k.bytes, row_key_hash(keys, kind, id.view()));
    put_be64(k.bytes, a);
    put_be64(k.bytes, b);
    return k;
}

RowKey row_key_id_be64(const KindKeyTable& keys, RowKind kind, const Id32& id, uint64_t a) {
    RowKey k{{}, std::nullopt, KeyShape::IdSeq, kind};
    append16(k.bytes, row_key_hash(keys, kind, id.view()));
    put_be64(k.bytes, a);
    return k;
}

RowKey candidate_row_key(const KindKeyTable& keys, const Id32& group, uint64_t n,
                         const Id32& candidate) {
    constexpr RowKind kind = RowKind::GateCandidates;
    RowKey k{{}, std::nullopt, KeyShape::Candidate, kind};
    append16(k.bytes, row_key_hash(keys, kind, group.view()));
    put_be64(k.bytes, n);
    append16(k.bytes, suffix_hash(keys, kind, kSuffixCandidate, group.view(), candidate.view()));
    return k;
}

RowKey group_point_row_key(const KindKeyTable& keys, RowKind kind, const Id32& group, ByteView a,
                           ByteView b) {
    RowKey k{{},
             plain_if(kind, PlainGroupPoint{group, to_bytes(a), to_bytes(b)}),
             KeyShape::GroupPoint,
             kind};
    Bytes y = varint_bytes(a.size());
    append(y, a);
    append(y, b);
    append16(k.bytes, row_key_hash(keys, kind, group.view()));
    append16(k.bytes, suffix_hash(keys, kind, kSuffixGroupPoint, group.view(), y));
    return k;
}

RowKey conv_point_suffix_key(const KindKeyTable& keys, RowKind kind, const ConvRef& conv,
                             const Id32& own, const Id32& id) {
    const Bytes point = conv_point(conv, own);
    RowKey k{{}, plain_if(kind, PlainConvPointSuffix{conv, id}), KeyShape::ConvPointSuffix, kind};
    append16(k.bytes, row_key_hash(keys, kind, point));
    append16(k.bytes, suffix_hash(keys, kind, kSuffixConvPoint, point, id.view()));
    return k;
}

RowKey suffix_row_key(const KindKeyTable& keys, RowKind kind, const ConvRef& conv, const Id32& own,
                      const Id32& root, uint64_t n) {
    Bytes input = conv_point(conv, own);
    append(input, root.view());
    RowKey k{{}, plain_if(kind, PlainThreadSeq{conv, root, n}), KeyShape::ThreadSeq, kind};
    append16(k.bytes, row_key_hash(keys, kind, input));
    put_be64(k.bytes, n);
    return k;
}

RowKey seq_row_key(RowKind kind, uint64_t n) {
    RowKey k{{}, plain_if(kind, PlainSeq{n}), KeyShape::Seq, kind};
    put_be64(k.bytes, n);
    return k;
}

RowPrefix conv_prefix(const KindKeyTable& keys, RowKind kind, const ConvRef& conv,
                      const Id32& own) {
    const auto h = row_key_hash(keys, kind, conv_point(conv, own));
    return RowPrefix{Bytes(h.begin(), h.end()), PrefixForm::Conv, kind};
}

RowPrefix id_prefix(const KindKeyTable& keys, RowKind kind, const Id32& id) {
    const auto h = row_key_hash(keys, kind, id.view());
    return RowPrefix{Bytes(h.begin(), h.end()), PrefixForm::Id, kind};
}

RowPrefix thread_prefix(const KindKeyTable& keys, RowKind kind, const ConvRef& conv,
                        const Id32& own, const Id32& root) {
    Bytes input = conv_point(conv, own);
    append(input, root.view());
    const auto h = row_key_hash(keys, kind, input);
    return RowPrefix{Bytes(h.begin(), h.end()), PrefixForm::Thread, kind};
}

RowPrefix whole_kind_prefix(RowKind kind) {
    return RowPrefix{{}, PrefixForm::WholeKind, kind};
}
RowPrefix raw_prefix(RowKind kind, ByteView bytes) {
    return RowPrefix{to_bytes(bytes), PrefixForm::Raw, kind};
}

std::optional<RowKey> row_key_from_plain(const KindKeyTable& keys, RowKind kind,
                                         const RowPlain& plain, const Id32& own) {
    if (!kind_replicated(kind)) return std::nullopt;
    switch (kind_shape(kind)) {
        case KeyShape::Id:
            if (auto* p = std::get_if<PlainId>(&plain)) return row_key(keys, kind, p->id);
            return std::nullopt;
        case KeyShape::ConvSeq:
            if (auto* p = std::get_if<PlainConvSeq>(&plain))
                return row_key_be64(keys, kind, p->conv, own, p->n);
            return std::nullopt;
        case KeyShape::MessageIndex:
            if (auto* p = std::get_if<PlainMessageIndex>(&plain))
                return message_index_row_key(keys, p->conv, own, p->message);
            return std::nullopt;
        case KeyShape::ConvPointSuffix:
            if (auto* p = std::get_if<PlainConvPointSuffix>(&plain))
                return conv_point_suffix_key(keys, kind, p->conv, own, p->id);
            return std::nullopt;
        case KeyShape::ThreadSeq:
            if (auto* p = std::get_if<PlainThreadSeq>(&plain))
                return suffix_row_key(keys, kind, p->conv, own, p->root, p->n);
            return std::nullopt;
        case KeyShape::Seq:
            if (auto* p = std::get_if<PlainSeq>(&plain)) return seq_row_key(kind, p->n);
            return std::nullopt;
        case KeyShape::GroupPoint:
            if (auto* p = std::get_if<PlainGroupPoint>(&plain))
                return group_point_row_key(keys, kind, p->group, p->a, p->b);
            return std::nullopt;
        case KeyShape::IdSeqSeq:
        case KeyShape::IdSeq:
        case KeyShape::Candidate:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace velmora::vault
