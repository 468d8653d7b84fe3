// Per-kind keys and row keys. Every kind has its own table key (seals row values) and index key
// (blinds row identities into row keys), both derived from the vault's 64 bytes of key material.
// Row identities pass through a keyed hash so that the database file never shows what it indexes;
// some shapes append big-endian numbers so that walks return rows in numeric order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/secret.h"
#include "core/vault/error.h"
#include "core/vault/row_kind.h"
#include "wire/conv_ref.h"

namespace velmora::vault {

// 57 keys of 32 bytes indexed by kind byte; wiped on release.
struct KindKeyTable {
    std::array<Secret<32>, kRowKindCount> keys;
    const Secret<32>& operator[](RowKind k) const noexcept { return keys[kind_byte(k)]; }
};
using TableKeys = std::unique_ptr<const KindKeyTable>;
// Shared by the handle and every holder of a row-key builder; wiped with the last reference.
using IndexKeys = std::shared_ptr<const KindKeyTable>;

// The 64 bytes opened from the header: bytes 0-31 feed the table keys, 32-63 the index keys.
using KeyMaterial = Secret<64>;

Secret<32> derive_key32(std::string_view context, ByteView material);
TableKeys derive_table_keys(ByteView table_root);
IndexKeys derive_index_keys(ByteView index_root);

// ---- Conversations ----
// The conversation reference travels in frames too; its compact form is the wire record.
using wire::ConvChannel;
using wire::ConvDm;
using wire::ConvMe;
using wire::ConvRef;

// The byte form of a conversation as the local Ghost `own` sees it; both Ghosts of a direct
// conversation compute the same point.
Bytes conv_point(const ConvRef& conv, const Id32& own);

// ---- Row keys ----

struct PlainId {
    Bytes id;
    friend bool operator==(const PlainId&, const PlainId&) = default;
};
struct PlainConvSeq {
    ConvRef conv;
    uint64_t n = 0;
    friend bool operator==(const PlainConvSeq&, const PlainConvSeq&) = default;
};
struct PlainMessageIndex {
    ConvRef conv;
    Id32 message;
    friend bool operator==(const PlainMessageIndex&, const PlainMessageIndex&) = default;
};
struct PlainConvPointSuffix {
    ConvRef conv;
    Id32 id;
    friend bool operator==(const PlainConvPointSuffix&, const PlainConvPointSuffix&) = default;
};
struct PlainThreadSeq {
    ConvRef conv;
    Id32 root;
    uint64_t n = 0;
    friend bool operator==(const PlainThreadSeq&, const PlainThreadSeq&) = default;
};
struct PlainSeq {
    uint64_t n = 0;
    friend bool operator==(const PlainSeq&, const PlainSeq&) = default;
};
struct PlainGroupPoint {
    Id32 group;
    Bytes a;
    Bytes b;
    friend bool operator==(const PlainGroupPoint&, const PlainGroupPoint&) = default;
};
// The identity a key of a replicated kind was built from; its index is the tag.
using RowPlain = std::variant<PlainId, PlainConvSeq, PlainMessageIndex, PlainConvPointSuffix,
                              PlainThreadSeq, PlainSeq, PlainGroupPoint>;

struct RowKey {
    Bytes bytes;                    // what follows the kind byte in the stored key
    std::optional<RowPlain> plain;  // replicated kinds only; never reaches the database
    KeyShape shape = KeyShape::Id;
    RowKind kind = RowKind::Identity;
};

struct RowPrefix {
    Bytes bytes;
    PrefixForm form = PrefixForm::WholeKind;
    RowKind kind = RowKind::Identity;
};

// The kind byte followed by the key bytes; BadKey when the key was built for another kind or
// in a shape the kind does not use.
VaultResult<Bytes> stored_row_key(RowKind kind, const RowKey& key);
// The prefix bytes when the prefix may walk `kind`, BadKey otherwise.
VaultResult<ByteView> key_bytes_for_kind(const RowPrefix& prefix, RowKind kind);
// A key of `kind` from key bytes already blinded (a listed key, a page's start-after bytes).
RowKey row_key_from_stored_bytes(RowKind kind, ByteView bytes);

Bytes varint_bytes(uint64_t n);
ByteArray<16> row_key_hash(const KindKeyTable& keys, RowKind kind, ByteView x);
ByteArray<16> suffix_hash(const KindKeyTable& keys, RowKind kind, std::string_view label,
                          ByteView x, ByteView y);

inline constexpr std::string_view kSuffixMessageIndex = "velmora/vault/suffix/message_index/v1";
inline constexpr std::string_view kSuffixCandidate = "velmora/vault/suffix/candidate/v1";
inline constexpr std::string_view kSuffixGroupPoint = "velmora/vault/suffix/group_point/v1";
inline constexpr std::string_view kSuffixConvPoint = "velmora/vault/suffix/conv_point/v1";

RowKey row_key(const KindKeyTable& keys, RowKind kind, ByteView id);
RowKey row_key_be64(const KindKeyTable& keys, RowKind kind, const ConvRef& conv, const Id32& own,
                    uint64_t n);
RowKey message_index_row_key(const KindKeyTable& keys, const ConvRef& conv, const Id32& own,
                             const Id32& message);
RowKey row_key_id_be64_pair(const KindKeyTable& keys, RowKind kind, const Id32& id, uint64_t a,
                            uint64_t b);
RowKey row_key_id_be64(const KindKeyTable& keys, RowKind kind, const Id32& id, uint64_t a);
RowKey candidate_row_key(const KindKeyTable& keys, const Id32& group, uint64_t n,
                         const Id32& candidate);
RowKey group_point_row_key(const KindKeyTable& keys, RowKind kind, const Id32& group, ByteView a,
                           ByteView b);
RowKey conv_point_suffix_key(const KindKeyTable& keys, RowKind kind, const ConvRef& conv,
                             const Id32& own, const Id32& id);
RowKey suffix_row_key(const KindKeyTable& keys, RowKind kind, const ConvRef& conv, const Id32& own,
                      const Id32& root, uint64_t n);
RowKey seq_row_key(RowKind kind, uint64_t n);

RowPrefix conv_prefix(const KindKeyTable& keys, RowKind kind, const ConvRef& conv, const Id32& own);
RowPrefix id_prefix(const KindKeyTable& keys, RowKind kind, const Id32& id);
RowPrefix thread_prefix(const KindKeyTable& keys, RowKind kind, const ConvRef& conv,
                        const Id32& own, const Id32& root);
RowPrefix whole_kind_prefix(RowKind kind);
RowPrefix raw_prefix(RowKind kind, ByteView bytes = {});

// Rebuilds a key of a replicated kind from its plain form with this device's index keys; none
// for device-local kinds and for a plain form of another shape.
std::optional<RowKey> row_key_from_plain(const KindKeyTable& keys, RowKind kind,
                                         const RowPlain& plain, const Id32& own);

}  // namespace velmora::vault
