// The hello a device puts in the first handshake message that reveals it: the Ghost it speaks
// for, its signed static key, an optional slot certificate, its display name, a reset flag, an
// optional profile and, in the hybrid form, a KEM offer or answer. Three payload forms exist so a
// peer that knows fewer fields still reads what it knows: plain, profile (the plain form then the
// byte 1 and the profile) and hybrid (the plain form, the profile as an option, the element).
// A reader tries them in that order; each must consume every byte.
//
// Also the check of a received hello: that the Noise static belongs to the Ghost it names and
// that this Ghost may talk to this device, against a read-only view of the engine's tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/codec.h"
#include "core/dm/error.h"
#include "core/dm/kem.h"
#include "platform/crypto/ed25519.h"
#include "wire/intent.h"
#include "wire/slot_cert.h"

namespace velmora::dm {

// A device's static key and its Ghost's signature over it (signing domain 3); every stored and
// sent form writes the key first.
struct DmStatic {
    ByteArray<32> static_key{};
    crypto::Ed25519Signature signature{};
    VELMORA_RECORD(DmStatic, static_key, signature);
};

enum class DmAdmission : uint8_t {
    Requested = 0,
    PendingMine = 1,
    Accepted = 2,
    Declined = 3,
    Blocked = 4,
    Accepting = 5,
};
VELMORA_ENUM(DmAdmission, Accepting);

// The largest profile picture a hello may announce.
inline constexpr uint64_t kMaxAvatarBytes = 65536;

struct Hello {
    Id32 ghost;
    DmStatic static_binding;
    std::optional<std::string> name;
    std::optional<wire::SlotCert> slot_cert;
    bool reset = false;
    std::optional<wire::BlobRef> profile;  // its size is the picture's length
    friend bool operator==(const Hello&, const Hello&) = default;
};

struct DecodedHello {
    Hello hello;
    std::optional<HybridElement> hybrid;
};

// The profile form when the hello has a profile, else the plain form; never the hybrid form.
DmResult<Bytes> encode_hello(const Hello& h);
DmResult<Bytes> encode_hello_hybrid(const Hello& h, const HybridElement& element);
DmResult<DecodedHello> decode_hello(ByteView payload);
// For callers that take no hybrid element: one present is Malformed.
DmResult<Hello> decode_hello_strict(ByteView payload);

// What the hello check reads of the engine; the engine's tables implement it.
struct PeerFacts {
    DmAdmission admission = DmAdmission::Requested;
    uint64_t seq = 0;
    DmStatic static_binding;
};
struct SlotEpochEntry {
    uint64_t epoch = 0;
    ByteArray<32> static_key{};
};
class HelloCheckView {
  public:
    virtual ~HelloCheckView() = default;
    virtual const Id32& own_ghost() const = 0;
    virtual bool blocked(const Id32& ghost) const = 0;  // the blocked set of the configuration
    virtual std::optional<PeerFacts> peer(const Id32& ghost) const = 0;
    virtual std::optional<SlotEpochEntry> slot_epoch(const Id32& ghost) const = 0;
};

struct VerifiedHello {
    Hello hello;
    std::optional<HybridElement> hybrid;
    uint64_t slot_epoch = 0;  // the epoch the slot check says to hold
};

// The hello's static and slot certificate against the static and vouched epoch held for its
// Ghost: the epoch to hold, or IdentityBinding.
DmResult<uint64_t> check_hello_slot(const HelloCheckView& engine, const Hello& h);

// NotAllowed for this vault's own Ghost, Blocked for a blocked one.
DmResult<void> check_dm_target(const HelloCheckView& engine, const Id32& ghost);

// `bound_ghost` is the stream context's bound Ghost; `step_seq` the caller's sequence value.
DmResult<VerifiedHello> verify_peer_hello(const HelloCheckView& engine, DecodedHello hello,
                                          const std::optional<ByteArray<32>>& remote_static,
                                          const std::optional<Id32>& expected,
                                          const std::optional<Id32>& bound_ghost,
                                          uint64_t step_seq);
DmResult<VerifiedHello> read_peer_hello(const HelloCheckView& engine, ByteView payload,
                                        const std::optional<ByteArray<32>>& remote_static,
                                        const std::optional<Id32>& expected,
                                        const std::optional<Id32>& bound_ghost, uint64_t step_seq);

}  // namespace velmora::dm
