// The trust roots and release key of this build. Their values are build settings
// (VELMORA_TRUST_ROOTS, VELMORA_RELEASE_KEY): no key is written into the code. A build without
// them has no roots, and the node keeps networking off.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "wire/relay_cert.h"

namespace velmora::wire {

// Three keys of 64 hex digits, separated by commas. WeakTrustRoot for anything else, and for a
// set that check_trust_roots refuses.
WireResult<TrustRoots> parse_trust_roots_text(std::string_view text);
// Nothing when the build carries no roots; an error when it carries unusable ones.
std::optional<WireResult<TrustRoots>> built_in_trust_roots();
std::optional<crypto::Ed25519Public> built_in_release_key();
// The node's refusal to start with a bad set: "trust roots: " and the error's text.
std::string trust_roots_refusal(const WireError& e);

}  // namespace velmora::wire
