// The envelope of one Group stream frame: a head (number and tag) and one of 34 bodies. Bodies
// this build does not know (index 34 and above) read as FrameUnknown with the head kept, and the
// frame layer skips them. Bodies are named by their index where the envelope gives them no other
// name; their meaning belongs to group distribution.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "wire/frame.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::wire {

struct KeyRef {
    uint16_t a = 0;
    uint32_t b = 0;
    ByteArray<32> key{};
    VELMORA_RECORD(KeyRef, a, b, key);
};
struct CountedKeyEntry {
    uint64_t count = 0;
    ByteArray<32> key{};
    KeyRef ref;
    VELMORA_RECORD(CountedKeyEntry, count, key, ref);
};
struct NumberedKey {
    uint64_t number = 0;
    ByteArray<32> key{};
    VELMORA_RECORD(NumberedKey, number, key);
};
// A request for segments first .. first + count - 1 of a blob (see segment_range in
// wire/bulk_frames.h for the range it may serve).
struct FileRequest {
    Id32 blob;
    bool with_index = false;
    uint32_t first = 0;
    uint32_t count = 0;
    VELMORA_RECORD(FileRequest, blob, with_index, first, count);
};
struct KeyQuad {
    ByteArray<32> a{};
    ByteArray<32> b{};
    uint64_t n = 0;
    ByteArray<32> c{};
    VELMORA_RECORD(KeyQuad, a, b, n, c);
};
struct SignedKeySet {
    ByteArray<32> a{};
    ByteArray<32> b{};
    uint64_t n = 0;
    ByteArray<32> c{};
    ByteArray<32> d{};
    ByteArray<64> signature{};
    VELMORA_RECORD(SignedKeySet, a, b, n, c, d, signature);
};

struct Body0 {  // 0
    ByteArray<32> f0{};
    ByteArray<64> f1{};
    VELMORA_RECORD(Body0, f0, f1);
};
struct LiveMessage {  // 1
    Bytes message;
    VELMORA_RECORD(LiveMessage, message);
};
struct IntentPost {  // 2
    Intent intent;
    std::optional<uint32_t> channel;
    VELMORA_RECORD(IntentPost, intent, channel);
};
struct CommitPost {  // 3
    Bytes commit;
    VELMORA_RECORD(CommitPost, commit);
};
struct Body4 {  // 4
    VELMORA_RECORD(Body4);
};
struct Body5 {  // 5
    uint64_t f0 = 0;
    VELMORA_RECORD(Body5, f0);
};
struct Body6 {  // 6
    std::vector<CountedKeyEntry> entries;
    VELMORA_RECORD(Body6, entries);
};
struct Body7 {  // 7
    uint64_t number = 0;
    VELMORA_RECORD(Body7, number);
};
struct Body8 {  // 8
    uint64_t f0 = 0;
    VELMORA_RECORD(Body8, f0);
};
struct Body9 {  // 9
    std::vector<ByteArray<8>> f0;
    VELMORA_RECORD(Body9, f0);
};
struct Body10 {  // 10
    ByteArray<32> f0{};
    VELMORA_RECORD(Body10, f0);
};
struct Body11 {  // 11
    ByteArray<32> f0{};
    bool f1 = false;
    uint16_t f2 = 0;
    VELMORA_RECORD(Body11, f0, f1, f2);
};
struct Body12 {  // 12
    ByteArray<32> f0{};
    VELMORA_RECORD(Body12, f0);
};
struct FileAsk {  // 13
    FileRequest request;
    VELMORA_RECORD(FileAsk, request);
};
struct Body14 {  // 14
    KeyQuad f0;
    VELMORA_RECORD(Body14, f0);
};
struct Body15 {  // 15
    SignedKeySet f0;
    VELMORA_RECORD(Body15, f0);
};
struct Body16 {  // 16
    std::vector<NumberedKey> f0;
    VELMORA_RECORD(Body16, f0);
};
struct Body17 {  // 17
    std::vector<ByteArray<32>> f0;
    VELMORA_RECORD(Body17, f0);
};
struct BlobAnswer {  // 18
    ByteArray<16> f0{};
    ByteArray<32> f1{};
    ByteArray<32> f2{};
    uint8_t f3 = 0;
    uint64_t f4 = 0;
    uint8_t f5 = 0;
    ByteArray<64> f6{};
    VELMORA_RECORD(BlobAnswer, f0, f1, f2, f3, f4, f5, f6);
};
struct Body19 {  // 19
    ByteArray<16> f0{};
    ByteArray<32> f1{};
    ByteArray<32> f2{};
    ByteArray<64> f3{};
    VELMORA_RECORD(Body19, f0, f1, f2, f3);
};
struct Body20 {  // 20
    ByteArray<32> f0{};
    VELMORA_RECORD(Body20, f0);
};
struct Body21 {  // 21
    std::vector<ByteArray<32>> f0;
    VELMORA_RECORD(Body21, f0);
};
struct ForkFind {  // 22
    std::vector<CountedKeyEntry> entries;
    VELMORA_RECORD(ForkFind, entries);
};
struct ForkFound {  // 23
    std::optional<uint64_t> f0;
    std::optional<CountedKeyEntry> f1;
    std::optional<Bytes> f2;
    VELMORA_RECORD(ForkFound, f0, f1, f2);
};
struct Body24 {  // 24
    ByteArray<32> f0{};
    ByteArray<64> f1{};
    SlotCert f2;
    VELMORA_RECORD(Body24, f0, f1, f2);
};
struct Body25 {  // 25
    SignedKeySet f0;
    SlotCert f1;
    VELMORA_RECORD(Body25, f0, f1);
};
struct Body26 {  // 26
    ByteArray<32> f0{};
    uint64_t f1 = 0;
    ByteArray<64> f2{};
    VELMORA_RECORD(Body26, f0, f1, f2);
};
struct Body27 {  // 27
    uint64_t number = 0;
    std::vector<ByteArray<32>> keys;
    uint8_t flag = 0;
    VELMORA_RECORD(Body27, number, keys, flag);
};
struct WakeTicket {  // 28
    uint8_t f0 = 0;
    uint8_t f1 = 0;
    ByteArray<16> f2{};
    VELMORA_RECORD(WakeTicket, f0, f1, f2);
};
struct Body29 {  // 29
    ByteArray<32> f0{};
    std::optional<ByteArray<32>> f1;
    uint32_t f2 = 0;
    ByteArray<32> f3{};
    uint8_t f4 = 0;
    ByteArray<64> f5{};
    VELMORA_RECORD(Body29, f0, f1, f2, f3, f4, f5);
};
struct Body30 {  // 30
    ByteArray<32> f0{};
    VELMORA_RECORD(Body30, f0);
};
struct Body31 {  // 31
    ByteArray<32> f0{};
    VELMORA_RECORD(Body31, f0);
};
struct AddressAnswer {  // 32
    ByteArray<32> f0{};
    Bytes f1;
    uint8_t f2 = 0;
    uint32_t f3 = 0;
    VELMORA_RECORD(AddressAnswer, f0, f1, f2, f3);
};
struct Body33 {  // 33
    ByteArray<32> f0{};
    VELMORA_RECORD(Body33, f0);
};

using EnvelopeBody =
    wire::OpenEnum<Body0, LiveMessage, IntentPost, CommitPost, Body4, Body5, Body6, Body7, Body8,
                   Body9, Body10, Body11, Body12, FileAsk, Body14, Body15, Body16, Body17,
                   BlobAnswer, Body19, Body20, Body21, ForkFind, ForkFound, Body24, Body25, Body26,
                   Body27, WakeTicket, Body29, Body30, Body31, AddressAnswer, Body33>;

struct GroupEnvelope {
    uint64_t head_number = 0;
    ByteArray<8> head_tag{};
    EnvelopeBody body;
    VELMORA_RECORD(GroupEnvelope, head_number, head_tag, body);
};

}  // namespace velmora::wire
