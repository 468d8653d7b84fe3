// The secret tree of an epoch: from the encryption secret, one secret per leaf, and from each
// leaf secret a handshake and an application ratchet that hand out one AEAD key and nonce per
// generation. Every secret is deleted as soon as what it derives exists, and every key as soon
// as it is handed out, so a key can be used once only.
//
// Receive window of a ratchet (the join configuration's tolerance):
// - a generation up to kMaxForwardDistance beyond the next expected one opens (the keys it
//   skips are kept); one further ahead is GenerationTooFar;
// - a generation already handed out is KeyAlreadyUsed, inside the window too;
// - an unused generation at most kOutOfOrderTolerance behind the newest handed out opens; one
//   further back is GenerationTooOld (its key is gone);
// - a refused generation leaves the ratchet as it was.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/codec.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"

namespace velmora::mls {

inline constexpr uint32_t kOutOfOrderTolerance = 1024;
inline constexpr uint32_t kMaxForwardDistance = 1000;

struct KeyAndNonce {
    uint32_t generation = 0;
    SecretBytes key;
    SecretBytes nonce;
    VELMORA_MLS_STRUCT(KeyAndNonce, generation, key, nonce);
};

// A ratchet and a tree as stored.
struct SenderRatchetRecord {
    SecretBytes secret;
    uint32_t next = 0;
    std::vector<KeyAndNonce> kept;
    VELMORA_MLS_STRUCT(SenderRatchetRecord, secret, next, kept);
};
struct LeafRatchetsRecord {
    uint32_t leaf = 0;
    SenderRatchetRecord handshake;
    SenderRatchetRecord application;
    VELMORA_MLS_STRUCT(LeafRatchetsRecord, leaf, handshake, application);
};
struct SecretTreeRecord {
    uint32_t leaf_count = 0;
    std::vector<SecretBytes> nodes;
    std::vector<LeafRatchetsRecord> ratchets;
    VELMORA_MLS_STRUCT(SecretTreeRecord, leaf_count, nodes, ratchets);
};

class SenderRatchet {
  public:
    SenderRatchet() = default;
    SenderRatchet(CipherSuite suite, SecretBytes secret)
        : suite_(suite), secret_(std::move(secret)) {}

    // The next generation's key for sending; the ratchet moves past it.
    Result<KeyAndNonce> next(CryptoProvider& p);
    // The key of `generation` for a received message, under the window rules above.
    Result<KeyAndNonce> get(CryptoProvider& p, uint32_t generation);

    // The generation the next call to next() gives.
    uint32_t next_generation() const { return next_; }
    // Generations behind next_generation() whose keys are still kept.
    std::vector<uint32_t> kept_generations() const;

    SenderRatchetRecord save() const;
    static SenderRatchet restore(CipherSuite suite, const SenderRatchetRecord& record);

  private:
    Result<KeyAndNonce> key_at_head(CryptoProvider& p) const;

    CipherSuite suite_ = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    SecretBytes secret_;  // the ratchet secret of generation next_
    uint32_t next_ = 0;
    std::map<uint32_t, KeyAndNonce> kept_;
};

enum class RatchetType : uint8_t { Handshake, Application };

class SecretTree {
  public:
    SecretTree(CipherSuite suite, uint32_t leaf_count, SecretBytes encryption_secret);

    uint32_t leaf_count() const { return leaves_; }
    // The ratchet of a leaf, created on first use (which deletes the leaf's tree secret).
    Result<SenderRatchet*> ratchet(CryptoProvider& p, uint32_t leaf, RatchetType type);

    SecretTreeRecord save() const;
    // Refuses a record whose node count does not fit its leaf count.
    static Result<SecretTree> restore(CipherSuite suite, const SecretTreeRecord& record);

  private:
    struct LeafRatchets {
        SenderRatchet handshake;
        SenderRatchet application;
    };

    CipherSuite suite_;
    uint32_t leaves_;
    std::vector<SecretBytes> nodes_;  // empty once consumed or not yet derived
    std::map<uint32_t, LeafRatchets> ratchets_;
};

// The key and nonce that protect a private message's sender data: derived from the sender-data
// secret and the first Nh bytes of the ciphertext (all of it when shorter).
Result<KeyAndNonce> sender_data_key(CryptoProvider& p, CipherSuite suite,
                                    ByteView sender_data_secret, ByteView ciphertext);

}  // namespace velmora::mls
