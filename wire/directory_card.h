// Directory cards: a group's signed public listing (title, size class and a directory-listing
// invite), or the notice that the listing was withdrawn; and the store of received cards.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "wire/signed.h"

namespace velmora::wire {

inline constexpr std::string_view kDirectoryCardLabel = "velmora/directory/card/v1";
inline constexpr std::size_t kDirectoryCardMax = 597;

struct DirectoryCardFields {
    crypto::Ed25519Public card_key{};
    ByteArray<32> subject{};
    ByteArray<64> endorsement{};
    uint64_t stamp = 0;
    uint8_t withdrawn = 0;
    std::string title;
    uint8_t tag = 0;
    Bytes invite;
};

struct DirectoryCard {
    DirectoryCardFields fields;
    Bytes raw;
};

WireResult<void> check_directory_card(const DirectoryCardFields& f);
WireResult<DirectoryCard> parse_directory_card(ByteView bytes);
// The card's bytes before the signature, as the publisher writes them.
Bytes directory_card_body(const DirectoryCardFields& f);
// The size class of a group of n: floor(log2 n), 0 for n of 0 or 1, at most 9.
uint8_t directory_size_tag(uint64_t n);

// The received cards, keyed by card key: the newest live card of each key. A withdrawn card
// newer than what is held removes the held card and keeps older cards of that key out.
class DirectoryCardStore {
  public:
    // True when the card changed what is held.
    bool offer(DirectoryCard card);
    const DirectoryCard* find(const crypto::Ed25519Public& key) const;
    std::size_t size() const;

  private:
    struct Entry {
        uint64_t stamp = 0;
        std::optional<DirectoryCard> live;
    };
    std::map<crypto::Ed25519Public, Entry> entries_;
};

}  // namespace velmora::wire
