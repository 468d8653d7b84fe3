// The signed group intent: who asks the group for what, in the compact record encoding the vault
// keeps and the Group and Invite frames carry. IntentBody has no catch-all: an intent of a body
// kind this build does not know cannot be applied, so it fails the decode of whatever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"

namespace velmora::wire {

// A two-valued setting (JPEG or PNG, private or public); any other index fails the decode.
enum class TwoWay : uint8_t { Zero, One };
VELMORA_ENUM(TwoWay, One);

struct BlobOrigin {
    Id32 group;
    uint32_t channel = 0;
    uint64_t size = 0;
    ByteArray<32> content_hash{};
    VELMORA_RECORD(BlobOrigin, group, channel, size, content_hash);
};

struct BlobRef {
    Id32 id;
    uint64_t size = 0;
    ByteArray<32> key{};
    std::optional<BlobOrigin> origin;
    VELMORA_RECORD(BlobRef, id, size, key, origin);
};

// At most 32 numbers and 64 keys; longer lists fail the decode.
struct KeyLists {
    std::vector<uint16_t> numbers;
    std::vector<ByteArray<32>> keys;
    static constexpr std::size_t kMaxNumbers = 32;
    static constexpr std::size_t kMaxKeys = 64;
    friend bool operator==(const KeyLists&, const KeyLists&) = default;
};

struct ItemFields {
    uint32_t item = 0;
    std::string text;
    TwoWay mode = TwoWay::Zero;
    uint16_t a = 0;
    bool flag = false;
    uint16_t b = 0;
    std::optional<uint32_t> parent;
    std::optional<KeyLists> keys;
    VELMORA_RECORD(ItemFields, item, text, mode, a, flag, b, parent, keys);
};

struct ItemMarkNone {
    VELMORA_RECORD(ItemMarkNone);
};
struct ItemMarkAt {
    uint32_t value = 0;
    VELMORA_RECORD(ItemMarkAt, value);
};
using ItemMark = std::variant<ItemMarkNone, ItemMarkAt>;

struct ItemAdd {
    ItemFields fields;
    VELMORA_RECORD(ItemAdd, fields);
};
struct ItemEdit {
    uint32_t item = 0;
    uint32_t value = 0;
    std::optional<std::string> text;
    std::optional<bool> flag;
    std::optional<uint16_t> number;
    std::optional<ItemMark> mark;
    std::optional<std::optional<KeyLists>> keys;
    VELMORA_RECORD(ItemEdit, item, value, text, flag, number, mark, keys);
};
struct ItemRemove {
    uint32_t item = 0;
    VELMORA_RECORD(ItemRemove, item);
};
struct ItemOrder {
    Bytes order;
    VELMORA_RECORD(ItemOrder, order);
};
struct ItemRestore {
    uint32_t item = 0;
    VELMORA_RECORD(ItemRestore, item);
};
struct ItemMove {
    ItemFields fields;
    uint32_t to = 0;
    VELMORA_RECORD(ItemMove, fields, to);
};
using ItemChange = std::variant<ItemAdd, ItemEdit, ItemRemove, ItemOrder, ItemRestore, ItemMove>;

struct RefFields {
    uint16_t a = 0;
    std::string text;
    uint16_t b = 0;
    uint32_t c = 0;
    VELMORA_RECORD(RefFields, a, text, b, c);
};
struct RefSet {
    RefFields fields;
    VELMORA_RECORD(RefSet, fields);
};
struct RefReplace {
    RefFields fields;
    VELMORA_RECORD(RefReplace, fields);
};
struct RefDrop {
    uint16_t value = 0;
    VELMORA_RECORD(RefDrop, value);
};
using RefChoice = std::variant<RefSet, RefReplace, RefDrop>;

struct TaggedText {
    ByteArray<8> tag{};
    std::string text;
    uint16_t value = 0;
    VELMORA_RECORD(TaggedText, tag, text, value);
};

// Invite and member tickets, as the Invite stream carries them.
struct InviteTicket {
    ByteArray<8> invite_id{};
    ByteArray<32> subject{};
    uint64_t epoch = 0;
    ByteArray<64> signature{};
    VELMORA_RECORD(InviteTicket, invite_id, subject, epoch, signature);
};
struct MemberTicket {
    ByteArray<32> signer{};
    ByteArray<32> subject{};
    uint64_t epoch = 0;
    ByteArray<64> signature{};
    VELMORA_RECORD(MemberTicket, signer, subject, epoch, signature);
};
using Ticket = std::variant<InviteTicket, MemberTicket>;

// The 14 body kinds; their names follow their index.
struct JoinByTicket {  // 0
    Bytes proof;
    Ticket ticket;
    VELMORA_RECORD(JoinByTicket, proof, ticket);
};
struct JoinByValue {  // 1
    uint32_t value = 0;
    Bytes data;
    VELMORA_RECORD(JoinByValue, value, data);
};
struct IntentValue {  // 2
    uint32_t value = 0;
    VELMORA_RECORD(IntentValue, value);
};
struct IntentMember {  // 3
    uint32_t value = 0;
    ByteArray<32> member{};
    VELMORA_RECORD(IntentMember, value, member);
};
struct IntentMemberRole {  // 4
    uint32_t value = 0;
    ByteArray<32> member{};
    uint16_t role = 0;
    VELMORA_RECORD(IntentMemberRole, value, member, role);
};
struct IntentLeave {  // 5
    VELMORA_RECORD(IntentLeave);
};
struct IntentProfile {  // 6
    std::optional<std::string> name;
    std::optional<std::optional<BlobRef>> picture;
    std::optional<TwoWay> visibility;
    VELMORA_RECORD(IntentProfile, name, picture, visibility);
};
struct IntentItem {  // 7
    ItemChange change;
    VELMORA_RECORD(IntentItem, change);
};
struct IntentRef {  // 8
    RefChoice choice;
    VELMORA_RECORD(IntentRef, choice);
};
struct IntentGrant {  // 9
    ByteArray<32> a{};
    ByteArray<32> b{};
    uint16_t c = 0;
    std::optional<uint16_t> d;
    std::optional<uint64_t> e;
    VELMORA_RECORD(IntentGrant, a, b, c, d, e);
};
struct IntentTag {  // 10
    ByteArray<8> tag{};
    VELMORA_RECORD(IntentTag, tag);
};
struct IntentTexts {  // 11
    std::vector<TaggedText> texts;
    VELMORA_RECORD(IntentTexts, texts);
};
struct IntentKeyed {  // 12
    uint32_t value = 0;
    ByteArray<32> key{};
    VELMORA_RECORD(IntentKeyed, value, key);
};
struct IntentSetting {  // 13
    std::optional<uint32_t> a;
    uint32_t b = 0;
    std::optional<Bytes> data;
    VELMORA_RECORD(IntentSetting, a, b, data);
};

using IntentBody = std::variant<JoinByTicket, JoinByValue, IntentValue, IntentMember,
                                IntentMemberRole, IntentLeave, IntentProfile, IntentItem, IntentRef,
                                IntentGrant, IntentTag, IntentTexts, IntentKeyed, IntentSetting>;

// Signed by `signer` under "velmora/intent/v1".
struct Intent {
    ByteArray<32> signer{};
    ByteArray<16> stamp{};
    uint64_t sequence = 0;
    IntentBody body;
    ByteArray<64> signature{};
    VELMORA_RECORD(Intent, signer, stamp, sequence, body, signature);
};

}  // namespace velmora::wire

template <>
struct velmora::Codec<velmora::wire::KeyLists> {
    static constexpr bool may_refuse = true;
    template <class W>
    static void write(W& w, const velmora::wire::KeyLists& v) {
        if (v.numbers.size() > v.kMaxNumbers || v.keys.size() > v.kMaxKeys)
            return w.fail(CodecError::CannotWrite);
        w.write(v.numbers);
        w.write(v.keys);
    }
    static bool read(Reader& r, velmora::wire::KeyLists& out);
};
