// The identifiers derived from direct-message secrets: scopes of pairs, devices and contact
// links, a contact link's root and pre-shared key, and message identifiers. A scope is the keyed
// BLAKE3 hash of the byte "s" under a key derived from the material with the scope's label.
#pragma once

#include <string_view>

#include "base/bytes.h"
#include "base/secret.h"
#include "wire/conv_ref.h"

namespace velmora::dm {

inline constexpr std::string_view kLabelScopePair = "velmora/scope/pair/v1";
inline constexpr std::string_view kLabelScopeIk = "velmora/scope/ik/v1";
inline constexpr std::string_view kLabelContactRoot = "velmora/contact/root/v1";
inline constexpr std::string_view kLabelContactPsk = "velmora/contact/psk/v1";
inline constexpr std::string_view kLabelScopeContact = "velmora/scope/contact/v1";
inline constexpr std::string_view kLabelMessageId = "velmora/msgid/v1";

ByteArray<32> scope_of(std::string_view label, ByteView material);
// The pair scope identifier of a pair secret.
ByteArray<32> scope_pair_id(const Secret<32>& pair_secret);
// The IK scope of a device's static key: unkeyed BLAKE3 of the label and the key.
ByteArray<32> derive_ik_scope(const ByteArray<32>& static_key);
Secret<32> derive_contact_root(const ByteArray<16>& contact_secret);
Secret<32> derive_contact_psk(const Secret<32>& contact_root);
ByteArray<32> derive_contact_scope(const Secret<32>& contact_root);
// The first 16 bytes of the contact scope of the secret's root.
ByteArray<16> derive_link_id(const ByteArray<16>& contact_secret);

// The direct conversation's form is the same from both Ghosts; `own` is the author's side.
ByteArray<32> derive_message_id(const wire::ConvRef& conv, const Id32& own, const Id32& author,
                                const ByteArray<16>& nonce);

// The first 16 bytes of a 32-byte scope, as scope ids travel on the wire.
inline ByteArray<16> scope16(const ByteArray<32>& scope) {
    ByteArray<16> out{};
    std::copy_n(scope.begin(), 16, out.begin());
    return out;
}

}  // namespace velmora::dm
