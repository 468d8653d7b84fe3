// The shared byte style of relay-side records: a cursor with bounded reads (QUIC varints, texts,
// IP and socket addresses), the writer that mirrors it, the signature rule of signed records,
// the table of signing domains, and unpadded base64url.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/socket_addr.h"
#include "base/try.h"
#include "platform/crypto/ed25519.h"
#include "wire/wire_error.h"

namespace velmora::wire {

// The largest relay message: the largest plaintext of a relay transport datagram.
inline constexpr std::size_t kRelayMsgMax = 1171;
inline constexpr std::size_t kSignatureSize = 64;

// A cursor over borrowed bytes. A failed read leaves the record refused; decoders never return
// partial results.
//
// Why a result per read rather than the compact reader's bool or the group library's sticky
// error: each signed record is decoded by hand, field by field, and nearly every field has a
// refusal of its own (a bound, a family byte, a zero rest) that must reach the caller as that
// record's WireError; VELMORA_TRY carries each one up where it happens.
class SignedReader {
  public:
    explicit SignedReader(ByteView bytes) : bytes_(bytes) {}
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return bytes_.size() - pos_; }
    std::size_t size() const { return bytes_.size(); }
    ByteView consumed() const { return bytes_.first(pos_); }

    WireResult<uint8_t> u8();
    WireResult<uint16_t> be16();
    WireResult<uint32_t> be32();
    WireResult<uint64_t> be64();
    WireResult<ByteView> take(std::size_t n);
    template <std::size_t N>
    WireResult<ByteArray<N>> array() {
        VELMORA_TRY(v, take(N));
        ByteArray<N> out{};
        std::copy(v->begin(), v->end(), out.begin());
        return out;
    }

  private:
    ByteView bytes_;
    std::size_t pos_ = 0;
};

// One QUIC varint (any of its four lengths), at most `maximum`.
WireResult<uint64_t> signed_codec_take(SignedReader& r, uint64_t maximum);
// A varint length and that many bytes of UTF-8 text, borrowed from the record.
WireResult<std::string_view> signed_codec_str(SignedReader& r, uint64_t maximum);
// An IP address: family byte 4 or 6 and its bytes. The port of the result is 0.
WireResult<SocketAddr> signed_codec_ip(SignedReader& r);
// An IP address and a big-endian port.
WireResult<SocketAddr> signed_codec_socket_addr(SignedReader& r);
// Accepts a rest of zero bytes only (an empty rest included).
WireResult<void> signed_codec_zero_rest(SignedReader& r);
// A list count bounded so that the list and `trailing` bytes after it fit the relay message
// budget and the message of length `end`.
WireResult<uint64_t> relay_msg_count(SignedReader& r, std::size_t end, std::size_t element_size,
                                     std::size_t trailing);

// Mirror of the reader, for the records this side builds.
class SignedWriter {
  public:
    void u8(uint8_t v) { out_.push_back(v); }
    void be16(uint16_t v);
    void be32(uint32_t v);
    void be64(uint64_t v);
    void bytes(ByteView v) { append(out_, v); }
    void varint(uint64_t v);       // shortest form; v below 2^62
    void str(std::string_view s);  // varint length, then the bytes
    void ip(const SocketAddr& a);
    void socket_addr(const SocketAddr& a);
    Bytes& buffer() { return out_; }
    Bytes take() { return std::move(out_); }

  private:
    Bytes out_;
};

// ---- Signatures ----

WireResult<crypto::Ed25519Public> valid_public_key(ByteView key);
// Strict Ed25519 over label || message.
WireResult<void> verify_signed(ByteView key, std::string_view label, ByteView message,
                               ByteView signature);
// The signature over label || message, for the records this side signs (and for tests).
crypto::Ed25519Signature sign_labelled(const crypto::Ed25519KeyPair& key, std::string_view label,
                                       ByteView message);

// The signing domains of the system's own signed records; a signature made under one index
// verifies only under the same index.
enum class SignDomain : uint8_t {
    Intent = 0,
    Bind = 1,
    TicketM = 2,
    DmStatic = 3,
    BlobSig = 4,
    DirectoryCert = 5,
    GroupConfirm = 6,
    AdmissionStatus = 7,
    VoiceModMute = 8,
    HasBlob = 9,
    BlobHolder = 10,
    DeviceCert = 11,
    SmokeBind = 12,
    SmokeEnroll = 13,
    SmokeClusterSeal = 14,
    SmokeWipe = 15,
    SlotCert = 16,
    SlotPossession = 17,
    SmokeFence = 18,
    SlotFloor = 19,
    SmokeRemoved = 20,
    DmWithdraw = 21,
    SentinelReport = 22,
    Statement = 23,
};
inline constexpr std::size_t kSignDomainCount = 24;

std::string_view sign_domain_label(SignDomain d);
crypto::Ed25519Signature sign_domain(const crypto::Ed25519KeyPair& key, SignDomain d,
                                     ByteView message);
bool verify_domain_signature(const crypto::Ed25519Public& key, SignDomain d, ByteView message,
                             ByteView signature);

// ---- Text form ----

std::string wire_base64url_encode(ByteView bytes);
// BadLength for any text that is not the one accepted form of some byte string.
WireResult<Bytes> wire_base64url_decode(std::string_view text);

}  // namespace velmora::wire
