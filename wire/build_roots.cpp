#include "wire/build_roots.h"

#include "base/try.h"

#ifndef VELMORA_TRUST_ROOTS
#define VELMORA_TRUST_ROOTS ""
#endif
#ifndef VELMORA_RELEASE_KEY
#define VELMORA_RELEASE_KEY ""
#endif

namespace velmora::wire {

WireResult<TrustRoots> parse_trust_roots_text(std::string_view text) {
    TrustRoots roots;
    for (std::size_t i = 0; i < 3; ++i) {
        std::size_t comma = text.find(',');
        std::string_view part = i < 2 ? text.substr(0, comma) : text;
        if ((i < 2 && comma == std::string_view::npos) || (i == 2 && text.find(',') != text.npos))
            return wire_fail(WireErrorKind::WeakTrustRoot);
        auto key = from_hex_array<32>(part);
        if (!key) return wire_fail(WireErrorKind::WeakTrustRoot);
        roots.keys[i] = *key;
        if (i < 2) text.remove_prefix(comma + 1);
    }
    VELMORA_TRY_VOID(check_trust_roots(roots));
    return roots;
}

std::optional<WireResult<TrustRoots>> built_in_trust_roots() {
    std::string_view text = VELMORA_TRUST_ROOTS;
    if (text.empty()) return std::nullopt;
    return parse_trust_roots_text(text);
}

std::optional<crypto::Ed25519Public> built_in_release_key() {
    std::string_view text = VELMORA_RELEASE_KEY;
    auto key = from_hex_array<32>(text);
    if (!key || !valid_public_key(*key)) return std::nullopt;
    return *key;
}

std::string trust_roots_refusal(const WireError& e) {
    return "trust roots: " + to_text(e);
}

}  // namespace velmora::wire
