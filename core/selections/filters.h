// List filters that prune a caller's records in place, keeping the order of what stays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.h"

namespace velmora::selection {

// Keeps the entries whose id (`id_of(entry)`) is listed; an empty list removes every entry.
template <class Entry, class IdOf>
void retain_listed_entries(std::vector<Entry>& entries, std::span<const Id32> ids, IdOf id_of) {
    std::erase_if(entries, [&](const Entry& e) {
        return std::find(ids.begin(), ids.end(), id_of(e)) == ids.end();
    });
}

// Removes the values that occur in `listed`; returns the former length.
std::size_t remove_listed_values(std::vector<uint32_t>& values, std::span<const uint32_t> listed);

// The 16-byte key of a record id: the first 16 bytes of its BLAKE3 hash.
ByteArray<16> record_key_of(const Id32& id);

// Keeps the entries whose key (`key_of(entry)`) is the key of some record id and is not excluded.
template <class Entry, class KeyOf>
void retain_matching_keys(std::vector<Entry>& entries, std::span<const Id32> record_ids,
                          std::span<const ByteArray<16>> excluded, KeyOf key_of) {
    std::vector<ByteArray<16>> keys;
    keys.reserve(record_ids.size());
    for (const auto& id : record_ids) keys.push_back(record_key_of(id));
    std::erase_if(entries, [&](const Entry& e) {
        const auto& k = key_of(e);
        return std::find(keys.begin(), keys.end(), k) == keys.end() ||
               std::find(excluded.begin(), excluded.end(), k) != excluded.end();
    });
}

struct StoredItemEntry {
    Id32 id{};
    uint64_t size = 0;
    uint64_t time = 0;
    bool pinned = false;
};

// Removes the unpinned entries older than `max_age` (an entry from the future is 0 old) and
// appends their ids to `expired`, in list order.
void expire_unpinned(std::vector<StoredItemEntry>& entries, uint64_t now, uint64_t max_age,
                     std::vector<Id32>& expired);

}  // namespace velmora::selection
