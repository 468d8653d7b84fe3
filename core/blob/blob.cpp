#include "core/blob/blob.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "base/base58.h"
#include "base/fatal.h"
#include "base/try.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"
#include "wire/frame.h"

namespace velmora::blob {
namespace {

void put_be(Bytes& out, uint64_t v, int width) {
    for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

constexpr std::string_view kNonceLabel = "velmora/blob/nonce/v1";
constexpr std::string_view kIdLabel = "velmora/blob/id/v1";

}  // namespace

uint32_t segment_count(uint64_t size) noexcept {
    const uint64_t n =
        size == 0 ? 1 : size / kSegmentPlainBytes + (size % kSegmentPlainBytes != 0 ? 1 : 0);
    return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

std::size_t segment_plain_len(uint64_t size, uint32_t i) noexcept {
    const uint64_t start = uint64_t{i} * kSegmentPlainBytes;
    if (size <= start) return 0;
    return static_cast<std::size_t>(std::min<uint64_t>(size - start, kSegmentPlainBytes));
}

ByteArray<24> segment_nonce(uint32_t i, bool last) noexcept {
    Bytes in = to_bytes(kNonceLabel);
    put_be(in, i, 4);
    in.push_back(last ? 1 : 0);
    const auto h = crypto::blake3(in);
    ByteArray<24> out{};
    std::copy_n(h.begin(), 24, out.begin());
    return out;
}

ByteArray<13> segment_aad(uint64_t size, uint32_t i, bool last) noexcept {
    ByteArray<13> out{};
    for (int k = 0; k < 8; ++k) out[k] = static_cast<uint8_t>(size >> (8 * (7 - k)));
    for (int k = 0; k < 4; ++k) out[8 + k] = static_cast<uint8_t>(i >> (8 * (3 - k)));
    out[12] = last ? 1 : 0;
    return out;
}

Id32 blob_id(uint64_t size, ByteView index) {
    Bytes in = to_bytes(kIdLabel);
    put_be(in, size, 8);
    append(in, index);
    return Id32{crypto::blake3(in)};
}

Id32 blob_ref_id(const Id32& group, uint32_t channel, uint64_t size,
                 const ByteArray<32>& content_hash) {
    Bytes in = to_bytes(std::string_view("blob"));
    append(in, group.view());
    put_be(in, channel, 4);
    put_be(in, size, 8);
    append(in, ByteView(content_hash));
    return Id32{crypto::blake3(in)};
}

BlobSealer::BlobSealer(const Secret<32>& key, uint64_t size)
    : key_(key.clone()), size_(size), count_(segment_count(size)) {
    index_.reserve(std::size_t{count_} * 32);
}

std::expected<BlobSealer, BlobError> BlobSealer::start(const Secret<32>& key, uint64_t size) {
    if (size > kMaxBlobBytes) return blob_fail(berr::TooLarge{});
    return BlobSealer(key, size);
}

void BlobSealer::seal_segment(ByteView plain, Bytes& out) {
    out.resize(plain.size() + kTagBytes);
    seal_segment_into(plain, out);
}

void BlobSealer::seal_segment_into(ByteView plain, MutByteView out) {
    if (done_ >= count_ || plain.size() != segment_plain_len(size_, done_))
        fatal(fmt::format("segment {} does not fit a {}-byte blob", done_, size_));
    if (out.size() != plain.size() + kTagBytes) fatal("sealed segment buffer has the wrong length");
    const bool last = done_ + 1 == count_;
    const auto nonce = segment_nonce(done_, last);
    const auto aad = segment_aad(size_, done_, last);
    if (!crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, key_.view(), nonce, aad, plain,
                                out))
        fatal("segment exceeds the AEAD length limit");
    append(index_, crypto::blake3(out));
    ++done_;
}

std::pair<BlobRef, Bytes> BlobSealer::finish() && {
    if (done_ != count_) fatal("blob sealed partially");
    BlobRef ref;
    ref.id = blob_id(size_, index_);
    ref.size = size_;
    ref.key = key_.array();
    key_.wipe();
    return {std::move(ref), std::move(index_)};
}

namespace {

// Opens sealed bytes at position i into out (sealed.size() - 16 bytes); only the tag decides.
std::expected<void, BlobError> open_at(const BlobRef& ref, uint32_t i, uint32_t n, ByteView sealed,
                                       MutByteView out) {
    const bool last = i + 1 == n;
    const auto nonce = segment_nonce(i, last);
    const auto aad = segment_aad(ref.size, i, last);
    Secret<32> key(ref.key);
    if (!crypto::aead_open_into(crypto::Aead::XChaCha20Poly1305, key.view(), nonce, aad, sealed,
                                out))
        return blob_fail(berr::Aead{});
    return {};
}

}  // namespace

// A segment moved to another position or taken from a blob of another size fails its tag, so the
// tag is checked before the length: only a segment that authenticates at position i yet has the
// wrong length is a BadSegment.
std::expected<SecretBytes, BlobError> open_blob_segment(const BlobRef& ref, uint32_t i,
                                                        ByteView sealed) {
    if (ref.size > kMaxBlobBytes) return blob_fail(berr::TooLarge{});
    const uint32_t n = segment_count(ref.size);
    if (i >= n) return blob_fail(berr::BadSegment{});
    if (sealed.size() < kTagBytes) return blob_fail(berr::Aead{});
    SecretBytes plain(sealed.size() - kTagBytes);
    VELMORA_TRY_VOID(open_at(ref, i, n, sealed, MutByteView(plain.data(), plain.size())));
    if (plain.size() != segment_plain_len(ref.size, i)) return blob_fail(berr::BadSegment{});
    return plain;
}

std::expected<void, BlobError> open_blob_segment_into(const BlobRef& ref, uint32_t i,
                                                      ByteView sealed, MutByteView out) {
    if (ref.size > kMaxBlobBytes) return blob_fail(berr::TooLarge{});
    const uint32_t n = segment_count(ref.size);
    if (i >= n) return blob_fail(berr::BadSegment{});
    if (out.size() != segment_plain_len(ref.size, i))
        fatal("plaintext buffer is not the segment's length");
    if (sealed.size() == out.size() + kTagBytes) return open_at(ref, i, n, sealed, out);
    // A length that does not fit position i: the answer still depends on the tag.
    std::fill(out.begin(), out.end(), 0);
    auto other = open_blob_segment(ref, i, sealed);
    if (!other) return std::unexpected(std::move(other.error()));
    return blob_fail(berr::BadSegment{});
}

bool verify_blob_index(const Id32& expected, uint64_t size, ByteView index, const BlobRef& ref) {
    if (size > kMaxBlobBytes) return false;
    if (index.size() != std::size_t{segment_count(size)} * 32) return false;
    const Id32 content = blob_id(size, index);
    if (!ref.origin) return content == expected;
    const BlobOrigin& o = *ref.origin;
    if (o.size != size || Id32{o.content_hash} != content) return false;
    return blob_ref_id(o.group, o.channel, o.size, o.content_hash) == expected;
}

bool blob_ref_consistent(const BlobRef& ref) {
    if (!ref.origin) return true;
    const BlobOrigin& o = *ref.origin;
    return blob_ref_id(o.group, o.channel, o.size, o.content_hash) == ref.id && ref.size == o.size;
}

bool blob_ref_consistent(const std::optional<BlobRef>& ref) {
    return !ref || blob_ref_consistent(*ref);
}

bool segment_matches_index(ByteView index, uint32_t i, ByteView sealed) {
    const std::size_t at = std::size_t{i} * 32;
    if (at + 32 > index.size()) return false;
    const auto h = crypto::blake3(sealed);
    return std::equal(h.begin(), h.end(), index.begin() + static_cast<std::ptrdiff_t>(at));
}

std::string blob_id_text(const Id32& id) {
    return base58_encode(id.view()).substr(0, 8);
}

Bytes length_prefix_bytes(uint32_t n) {
    if (n >= (uint32_t{1} << 30)) fatal(fmt::format("{} does not fit a 4-byte length prefix", n));
    Bytes out(wire::length_prefix_width(n));
    wire::put_length_prefix(n, out.data());
    return out;
}

}  // namespace velmora::blob
