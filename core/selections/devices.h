// Device ids of a Ghost's devices and the selections over device lists, sibling links and LAN
// scope tables that the linked-device and LAN code share. Results are fresh; inputs unchanged
// unless a function says it prunes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace velmora::selection {

using DeviceKey = ByteArray<32>;
using DeviceId = ByteArray<16>;

// The first 16 bytes of the unkeyed BLAKE3 hash of the device key.
DeviceId device_id_of_key(const DeviceKey& key);

// `key_of(record)` gives a record's device key, `name_of(record)` its name.
template <class Record, class KeyOf>
std::set<DeviceId> device_ids(std::span<const Record> records, KeyOf key_of) {
    std::set<DeviceId> out;
    for (const auto& r : records) out.insert(device_id_of_key(key_of(r)));
    return out;
}

template <class Record, class KeyOf>
std::set<DeviceId> device_ids_except(std::span<const Record> records,
                                     std::span<const DeviceId> leave_out, KeyOf key_of) {
    std::set<DeviceId> out;
    for (const auto& r : records) {
        auto id = device_id_of_key(key_of(r));
        if (std::find(leave_out.begin(), leave_out.end(), id) == leave_out.end()) out.insert(id);
    }
    return out;
}

template <class Record, class KeyOf, class NameOf>
std::vector<std::string> other_device_names(std::span<const Record> records,
                                            const DeviceId& this_device, KeyOf key_of,
                                            NameOf name_of) {
    std::vector<std::string> out;
    for (const auto& r : records)
        if (device_id_of_key(key_of(r)) != this_device) out.emplace_back(name_of(r));
    return out;
}

// What the selections read of a sibling link.
struct SiblingLinkFields {
    bool online = false;
    uint64_t connection = 0;
    DeviceId device_id{};
};

struct OnlineSibling {
    uint64_t connection = 0;
    DeviceId device_id{};
    friend bool operator==(const OnlineSibling&, const OnlineSibling&) = default;
};

// `fields_of(entry)` reads one table entry as SiblingLinkFields.
template <class Table, class FieldsOf>
std::set<DeviceId> linked_sibling_ids(const Table& table, FieldsOf fields_of) {
    std::set<DeviceId> out;
    for (const auto& entry : table) {
        SiblingLinkFields f = fields_of(entry);
        if (f.online) out.insert(f.device_id);
    }
    return out;
}

// The online siblings with the connection that reaches each, in the table's order.
template <class Table, class FieldsOf>
std::vector<OnlineSibling> collect_flagged(const Table& table, FieldsOf fields_of) {
    std::vector<OnlineSibling> out;
    for (const auto& entry : table) {
        SiblingLinkFields f = fields_of(entry);
        if (f.online) out.push_back({f.connection, f.device_id});
    }
    return out;
}
inline constexpr std::string_view kDeviceNotOnline = "That device is not online.";

using ScopeId = ByteArray<16>;

// Removes, from both per-scope maps, every entry whose scope is not current.
template <class Entries, class Value>
void prune_scope_tables(std::map<ScopeId, Entries>& per_scope_entries,
                        std::map<ScopeId, Value>& per_scope_values,
                        std::span<const ScopeId> current) {
    auto stale = [&](const auto& kv) {
        return std::find(current.begin(), current.end(), kv.first) == current.end();
    };
    std::erase_if(per_scope_entries, stale);
    std::erase_if(per_scope_values, stale);
}

// Pieces of four bytes (the last may be shorter), in text order.
std::vector<std::string_view> group_code_digits(std::string_view text);

}  // namespace velmora::selection
