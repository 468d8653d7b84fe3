// The in-memory message search index: which terms each message holds and which messages hold
// each term, kept consistent by one update operation. Built from committed messages only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/bytes.h"

namespace velmora::vault {

struct StoredMessage;

// The fields of one indexed message that search uses.
struct SearchEntry {
    Id32 author;
    uint64_t sent_at = 0;
    std::set<std::string> terms;
    friend bool operator==(const SearchEntry&, const SearchEntry&) = default;
};

struct SearchIndex {
    std::map<std::string, std::set<Bytes>> terms;  // term -> item keys
    std::map<Bytes, SearchEntry> items;            // item key -> entry
};

// Replaces (or with none, removes) the item's entry; terms in both the old and the new set are
// not touched, and a term left without items leaves the terms map. The caller holds the lock.
void update_search_entry(SearchIndex& index, const Bytes& item, std::optional<SearchEntry> entry);

// The item key of a message: its conversation's stored form followed by its identifier.
Bytes search_item_key(const StoredMessage& m);
// The entry of a message: lower-cased words of its visible texts (an edit's text in place of the
// original); none for a message without content.
std::optional<SearchEntry> search_entry_of(const StoredMessage& m);

}  // namespace velmora::vault
