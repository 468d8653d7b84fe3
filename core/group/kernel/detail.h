// Shared inside the kernel only: the marker window test, and validation with a signature the
// caller has already verified (a committer re-applies its growing batch once per candidate and
// verifies each candidate's signature once).
#pragma once

#include "core/group/kernel/kernel.h"

namespace velmora::group::detail {

// A marker of this key recorded no more than the parent window before the epoch.
bool consumed_within(const IntentLedger& markers, const ConsumedKey& key, uint64_t epoch);

Check validate_intent_checked(const Id32& group_id, const ValidationContext& ctx,
                              const AppliedIntent& applied, bool signature_known_good);

}  // namespace velmora::group::detail

namespace velmora::group::detail {

// apply_intent with, per intent, whether its signature is already known to be good (an empty span:
// none is).
std::expected<Applied, Refused> apply_checked(const ValidationContext& ctx, const Id32& group_id,
                                              std::span<const AppliedIntent> intents,
                                              std::span<const uint8_t> signature_known_good);

}  // namespace velmora::group::detail
