// Update paths: the sender's new leaf and parent keys with each path secret encrypted to the
// resolution of the copath, and their decryption by any other member. A member's private keys
// of the tree are a map from node index to HPKE private key.
//
// Sender:   create_update_path (merges the path into the tree and encrypts).
// Receiver: merge_update_path (the public part, with the parent-hash and leaf checks), then
//           the tree hash for the provisional group context, then decrypt_update_path.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/ratchet_tree.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

struct TreePrivateKeys {
    uint32_t leaf = 0;
    std::map<uint32_t, SecretBytes> keys;  // node index -> HPKE private key
};

// path_secret[n+1] = DeriveSecret(path_secret[n], "path").
Result<SecretBytes> next_path_secret(CryptoProvider& p, CipherSuite suite, ByteView path_secret);
// The node key pair of a path secret: DeriveKeyPair(DeriveSecret(path_secret, "node")).
Result<HpkeKeyPair> path_key_pair(CryptoProvider& p, CipherSuite suite, ByteView path_secret);

struct CreatedPath {
    UpdatePath path;
    GroupContext context;  // the provisional context the secrets were encrypted under
    TreePrivateKeys keys;  // the sender's new private keys
    std::vector<SecretBytes> path_secrets;  // one per node of the filtered direct path
    SecretBytes commit_secret;
};

// Builds an update path from `leaf_index` in `tree` (which already holds the commit's other
// changes) and merges it into the tree: a fresh leaf key, the leaf re-signed with the commit
// source and its parent hash, fresh parent keys along the filtered direct path. `context` is the
// new epoch's group context; its tree hash is filled in here. Leaves in `excluded` (added by
// the same commit) get no ciphertext.
Result<CreatedPath> create_update_path(CryptoProvider& p, Tree& tree, uint32_t leaf_index,
                                       const Signer& signer, GroupContext context,
                                       const std::set<uint32_t>& excluded);

// Merges the public part of a received path: the shape against the sender's filtered direct
// path, the parent hashes down the path against the new leaf's, and the new leaf's signature.
Result<void> merge_update_path(CryptoProvider& p, Tree& tree, uint32_t sender,
                               const UpdatePath& path, ByteView group_id);

struct DecryptedPath {
    uint32_t node = 0;        // the node whose path secret this member decrypted
    SecretBytes path_secret;  // that path secret
    SecretBytes commit_secret;
};

// Decrypts a path already merged into `tree` (the tree after the commit) at the member that
// `keys` belongs to, checks every derived public key against the path's, and replaces the
// member's keys along the sender's direct path.
Result<DecryptedPath> decrypt_update_path(CryptoProvider& p, const Tree& tree, uint32_t sender,
                                          const UpdatePath& path, const GroupContext& context,
                                          const std::set<uint32_t>& excluded,
                                          TreePrivateKeys& keys);

}  // namespace velmora::mls
