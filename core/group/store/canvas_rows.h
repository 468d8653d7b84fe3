// Canvas rows: each group text channel may have one shared canvas document in a settings row of
// its own, and each group one index row listing the channels whose canvas row exists. The index
// never holds an empty list (the row is deleted instead), and a channel leaves the index only
// after its canvas row is gone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "core/vault/vault.h"

namespace velmora::group::store {

inline constexpr std::string_view kCanvasRowLabel = "social/canvas/v1";
inline constexpr std::string_view kCanvasIndexLabel = "social/canvases/v1";
// The most channels a rebuild of a damaged index probes (a group's channel bound).
inline constexpr std::size_t kMaxCanvasProbes = 64;

using CanvasIndex = std::vector<uint32_t>;

// The row ids (before hashing) and the settings-kind keys of both rows.
Bytes canvas_row_id(const Id32& group, uint32_t channel);
Bytes canvases_row_id(const Id32& group);
vault::RowKey canvas_row_key(const vault::KindKeyTable& keys, const Id32& group, uint32_t channel);
vault::RowKey canvases_row_key(const vault::KindKeyTable& keys, const Id32& group);

// The listed channels; empty when the row is missing. An index that does not decode is rebuilt
// from the canvas rows of `group_channels` (the group's channels, at most 64 probed), written back
// and logged, so a damaged index never hides the group's canvases.
vault::VaultResult<CanvasIndex> read_canvas_channels(vault::VaultTxn& txn, const Id32& group,
                                                     std::span<const uint32_t> group_channels);

// Deletes the channel's canvas row, then every occurrence of the channel in the index (the index
// row itself when nothing is left).
vault::VaultResult<void> delete_canvas_row(vault::VaultTxn& txn, const Id32& group,
                                           uint32_t channel,
                                           std::span<const uint32_t> group_channels);

// The row id of every listed canvas, in index order, then the index row's id.
vault::VaultResult<std::vector<Bytes>> canvas_row_ids(vault::VaultTxn& txn, const Id32& group,
                                                      std::span<const uint32_t> group_channels);

}  // namespace velmora::group::store
