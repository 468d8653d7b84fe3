#include "core/group/store/canvas_rows.h"

#include <algorithm>

#include "base/log.h"
#include "base/try.h"
#include "core/vault/typed.h"

namespace velmora::group::store {

using vault::RowKind;

namespace {

vault::VaultResult<void> write_index(vault::VaultTxn& txn, const Id32& group,
                                     const CanvasIndex& list) {
    const auto key = canvases_row_key(*txn.vault().index_keys, group);
    if (list.empty()) return vault::vault_delete_row(txn, RowKind::Settings, key);
    return vault::vault_put_record(txn, RowKind::Settings, key, list);
}

// The index as the canvas rows that exist say it should be.
vault::VaultResult<CanvasIndex> rebuild_index(vault::VaultTxn& txn, const Id32& group,
                                              std::span<const uint32_t> group_channels) {
    CanvasIndex rebuilt;
    const std::size_t probes = std::min(group_channels.size(), kMaxCanvasProbes);
    for (std::size_t i = 0; i < probes; ++i) {
        const uint32_t channel = group_channels[i];
        if (std::find(rebuilt.begin(), rebuilt.end(), channel) != rebuilt.end()) continue;
        VELMORA_TRY(row,
                    vault::vault_get_row(txn, RowKind::Settings,
                                         canvas_row_key(*txn.vault().index_keys, group, channel)));
        if (*row) rebuilt.push_back(channel);
    }
    VELMORA_TRY_VOID(write_index(txn, group, rebuilt));
    logger("vault")->warn("a group's canvas index did not decode; rebuilt with {} of {} channels",
                          rebuilt.size(), probes);
    return rebuilt;
}

}  // namespace

Bytes canvas_row_id(const Id32& group, uint32_t channel) {
    Bytes id = to_bytes(as_bytes(kCanvasRowLabel));
    append(id, group.view());
    for (int i = 3; i >= 0; --i) id.push_back(static_cast<uint8_t>(channel >> (8 * i)));
    return id;
}

Bytes canvases_row_id(const Id32& group) {
    Bytes id = to_bytes(as_bytes(kCanvasIndexLabel));
    append(id, group.view());
    return id;
}

vault::RowKey canvas_row_key(const vault::KindKeyTable& keys, const Id32& group, uint32_t channel) {
    return vault::row_key(keys, RowKind::Settings, canvas_row_id(group, channel));
}

vault::RowKey canvases_row_key(const vault::KindKeyTable& keys, const Id32& group) {
    return vault::row_key(keys, RowKind::Settings, canvases_row_id(group));
}

vault::VaultResult<CanvasIndex> read_canvas_channels(vault::VaultTxn& txn, const Id32& group,
                                                     std::span<const uint32_t> group_channels) {
    VELMORA_TRY(row, vault::vault_get_row(txn, RowKind::Settings,
                                          canvases_row_key(*txn.vault().index_keys, group)));
    if (!*row) return CanvasIndex{};
    auto list = decode<CanvasIndex>(view(**row));
    if (!list) return rebuild_index(txn, group, group_channels);
    return std::move(*list);
}

vault::VaultResult<void> delete_canvas_row(vault::VaultTxn& txn, const Id32& group,
                                           uint32_t channel,
                                           std::span<const uint32_t> group_channels) {
    VELMORA_TRY_VOID(vault::vault_delete_row(
        txn, RowKind::Settings, canvas_row_key(*txn.vault().index_keys, group, channel)));
    VELMORA_TRY(list, read_canvas_channels(txn, group, group_channels));
    const auto end = std::remove(list->begin(), list->end(), channel);
    if (end == list->end()) return {};
    list->erase(end, list->end());
    return write_index(txn, group, *list);
}

vault::VaultResult<std::vector<Bytes>> canvas_row_ids(vault::VaultTxn& txn, const Id32& group,
                                                      std::span<const uint32_t> group_channels) {
    VELMORA_TRY(list, read_canvas_channels(txn, group, group_channels));
    std::vector<Bytes> ids;
    ids.reserve(list->size() + 1);
    for (uint32_t channel : *list) ids.push_back(canvas_row_id(group, channel));
    ids.push_back(canvases_row_id(group));
    return ids;
}

}  // namespace velmora::group::store
