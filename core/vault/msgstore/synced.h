// A companion applies its main device's position-addressed rows through the sequence map: the
// two devices number a conversation's messages apart, so a sibling's position is translated into
// this device's before an index, thread-reply, state or acknowledgement row is written. Anything
// that does not fit is skipped, so one stray operation never stops the synchronisation.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/vault/msgstore/shared.h"

namespace velmora::vault {

inline constexpr uint64_t kSeqNone = UINT64_MAX;
inline constexpr std::size_t kSeqMapMaxEntries = 1024;
inline constexpr std::string_view kSeqMapPrefix = "seqmap/";
inline constexpr std::string_view kPlacedLabel = "velmora/smoke/seqmap/placed/v1";

// Where a sibling's positions landed here: only positions that differ; kSeqNone marks a sibling
// position without a local counterpart.
struct SeqMap {
    std::map<uint64_t, uint64_t> numbers;
    std::optional<uint64_t> full_from;  // the lowest position refused for a full map
    VELMORA_RECORD(SeqMap, numbers, full_from);
};

struct SyncContext {
    Id16 sibling;
    Id32 own;
    std::set<std::pair<Bytes, uint64_t>> held;  // (conversation's stored form, position)
    bool snapshot = false;                      // maps start empty and are not saved
    struct Cached {
        SeqMap map;
        bool dirty = false;
        wire::ConvRef conv;
    };
    std::map<Bytes, Cached> maps;  // by conversation's stored form
};

enum class SyncOutcome : uint8_t { Written = 0, Deleted = 1, Skipped = 2 };

RowKey seqmap_row_key(const KindKeyTable& keys, const Id32& own, const Id16& sibling,
                      const wire::ConvRef& conv);
Id32 seqmap_placed_key(const Id32& message, const Id16& device, uint64_t position);

VaultResult<SeqMap*> load_seqmap(SyncContext& sync, VaultTxn& txn, const wire::ConvRef& conv);
// Records s -> local (none: no counterpart); false when a full map refused it.
VaultResult<bool> place_in_seqmap(SyncContext& sync, VaultTxn& txn, const wire::ConvRef& conv,
                                  uint64_t s, std::optional<uint64_t> local);
// The local position of sibling position s, or none when it must be skipped.
std::optional<uint64_t> translate_position(const SeqMap& map, uint64_t s);
// Writes every changed map back (an empty map's row is removed); nothing while a snapshot runs.
VaultResult<void> flush_seqmaps(SyncContext& sync, VaultTxn& txn);

// `value` none: a deletion.
VaultResult<SyncOutcome> apply_synced_index_row(VaultTxn& txn, SyncContext& sync,
                                                const wire::ConvRef& conv, const Id32& message,
                                                std::optional<ByteView> value);
VaultResult<SyncOutcome> apply_synced_reply_row(VaultTxn& txn, SyncContext& sync,
                                                const wire::ConvRef& conv, const Id32& root,
                                                uint64_t s, std::optional<ByteView> value);
// `kind` is MsgState or Acks.
VaultResult<SyncOutcome> apply_synced_state_row(VaultTxn& txn, SyncContext& sync, RowKind kind,
                                                const wire::ConvRef& conv, uint64_t s,
                                                std::optional<ByteView> value);

}  // namespace velmora::vault
