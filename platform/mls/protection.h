// Message protection: signing and verifying framed content, the membership tag of a public
// message, and the encryption of content into a private message and back. These work on an
// epoch's secrets alone, so a group and the public vectors use the same code.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "base/secret.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/secret_tree.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

// Content with what authenticates it.
struct AuthenticatedContent {
    WireFormat wire_format = WireFormat::PublicMessage;
    FramedContent content;
    Bytes signature;
    std::optional<Bytes> confirmation_tag;  // commits only
    friend bool operator==(const AuthenticatedContent&, const AuthenticatedContent&) = default;
};

// FramedContentTBS: version, wire format, content, and the group context for member senders.
Result<Bytes> framed_content_tbs(WireFormat wire_format, const FramedContent& content,
                                 const GroupContext& context);
Result<Bytes> sign_framed_content(const Signer& signer, WireFormat wire_format,
                                  const FramedContent& content, const GroupContext& context);
// Signature check against a leaf's key; a failure is FramingError::Signature.
Result<void> verify_framed_content(CryptoProvider& p, CipherSuite suite, ByteView signature_key,
                                   const AuthenticatedContent& ac, const GroupContext& context);

// The ConfirmedTranscriptHashInput of a commit: wire format, content, signature.
Result<Bytes> confirmed_transcript_input(const AuthenticatedContent& ac);

// MAC(membership_key, FramedContentTBS || FramedContentAuthData).
Result<Bytes> membership_tag(CryptoProvider& p, CipherSuite suite, ByteView membership_key,
                             const AuthenticatedContent& ac, const GroupContext& context);

// A public message from signed content, with its membership tag for a member sender.
Result<PublicMessage> to_public_message(CryptoProvider& p, CipherSuite suite,
                                        ByteView membership_key, const AuthenticatedContent& ac,
                                        const GroupContext& context);
// The membership tag of a member sender's public message (FramingError::MembershipTag).
Result<void> verify_membership_tag(CryptoProvider& p, CipherSuite suite, ByteView membership_key,
                                   const PublicMessage& message, const GroupContext& context);

// Encrypts signed content of a member `leaf` with the next key of its ratchet (handshake for
// proposals and commits, application otherwise), `padding` zero bytes and the 4-byte reuse
// guard.
Result<PrivateMessage> encrypt_private(CryptoProvider& p, CipherSuite suite,
                                       SecretTree& secret_tree, ByteView sender_data_secret,
                                       const AuthenticatedContent& ac, uint32_t leaf,
                                       std::size_t padding, ByteView reuse_guard);

struct OpenedPrivate {
    AuthenticatedContent content;  // sender filled in from the sender data
    uint32_t leaf = 0;
    uint32_t generation = 0;
};

// Opens a private message: the sender data, then the content with the sender's ratchet key.
Result<OpenedPrivate> decrypt_private(CryptoProvider& p, CipherSuite suite, SecretTree& secret_tree,
                                      ByteView sender_data_secret, const PrivateMessage& message);

}  // namespace velmora::mls
