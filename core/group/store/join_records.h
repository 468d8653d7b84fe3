// Records the group layer and the shared canvas exchange or keep: the Welcome package a joining
// member receives, two small group item bodies, the stored channel key and a canvas row's
// character entry. The codecs apply no bounds; the checks here are the bounds their users apply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/group/error/error.h"

namespace velmora::group::store {

inline constexpr std::size_t kMaxPackageWelcome = 393'216;
inline constexpr std::size_t kMaxPackageBytes = 524'288;
inline constexpr std::size_t kMaxGroupInfoBytes = 8'388'608;
inline constexpr std::size_t kMaxSeqMarkerBody = 128;
inline constexpr std::size_t kMaxTaggedRefBody = 256;
inline constexpr std::size_t kMaxRefTag = 4;

struct WelcomePackage {
    Bytes welcome;     // an MLS message whose body is a Welcome
    Bytes keys;        // the group's key material
    Bytes group_info;  // an MLS message whose body is a GroupInfo
    ByteArray<24> nonce{};
    Bytes sealed;
    VELMORA_RECORD(WelcomePackage, welcome, keys, group_info, nonce, sealed);
};
// The Welcome at most 393,216 bytes and the encoded package at most 524,288: tested before
// anything in it is parsed.
bool welcome_package_within_bounds(const WelcomePackage& package);
// What the MLS join tests before parsing the group info.
inline bool group_info_within_bound(const WelcomePackage& package) {
    return package.group_info.size() <= kMaxGroupInfoBytes;
}

struct SeqMarker {  // the body of group item kind 261
    uint64_t number = 0;
    std::optional<ByteArray<16>> id;
    VELMORA_RECORD(SeqMarker, number, id);
};
struct TaggedRef {  // the body of group item kind 262
    uint64_t first = 0;
    Id32 id;
    uint64_t second = 0;
    std::string tag;  // at most 4 bytes
    VELMORA_RECORD(TaggedRef, first, id, second, tag);
};
// The item bodies, refused with TooLong past their bounds (128 and 256 bytes, a tag of 5 bytes).
std::expected<Bytes, Refused> encode_seq_marker(const SeqMarker& marker);
std::expected<Bytes, Refused> encode_tagged_ref(const TaggedRef& ref);
// A received body; the bytes after it (the content extension block) are handed back.
std::expected<std::pair<TaggedRef, ByteView>, Refused> decode_tagged_ref(ByteView body);

struct SealedChannelKey {
    Id32 id;
    uint64_t number = 0;
    ByteArray<8> eight{};
    ByteArray<24> nonce{};
    Bytes sealed;
    uint64_t second = 0;
    VELMORA_RECORD(SealedChannelKey, id, number, eight, nonce, sealed, second);
};
// The value of a ChannelKeys row.
struct ChannelKeyRecord {
    Id32 id;
    SealedChannelKey key;
    VELMORA_RECORD(ChannelKeyRecord, id, key);
};

struct CanvasCharEntry {
    uint32_t first = 0;
    uint64_t second = 0;
    uint32_t third = 0;
    bool flag = false;
    std::string text;
    VELMORA_RECORD(CanvasCharEntry, first, second, third, flag, text);
};

}  // namespace velmora::group::store
