#include "core/dm/error.h"

#include <gtest/gtest.h>

namespace velmora::dm {
namespace {

TEST(DmError, EveryText) {
    const std::pair<DmError, std::string> table[] = {
        {DmErrorKind::AvatarTooLarge, "avatar exceeds 65536 bytes"},
        {DmErrorKind::NotAllowed, "not allowed by their DM setting"},
        {DmErrorKind::NoSession, "no session"},
        {DmErrorKind::Blocked, "blocked"},
        {DmErrorKind::Handshake, "handshake failed"},
        {DmErrorKind::IdentityBinding, "Hello does not bind the authenticated Noise identity"},
        {DmErrorKind::TooLarge, "DM frame or payload exceeds its limit"},
        {DmErrorKind::Malformed, "malformed DM payload"},
        {DmErrorKind::TooManyLinks, "You can keep 32 contact links at once. Revoke one first"},
        {DmErrorKind::SequenceExhausted, "DM delivery sequence exhausted"},
        {group::SignalRefusal::TargetMissing, "content refused: TargetMissing"},
        {group::SignalRefusal::BadSignature, "content refused: BadSignature"},
        {RatchetError::TooManySkipped, "too many skipped messages"},
        {RatchetError::Decrypt, "decrypt failed"},
        {RatchetError::Duplicate, "duplicate"},
        {vault::VaultError{vault::verr::Corrupt{}},
         vault::vault_error_text(vault::VaultError{vault::verr::Corrupt{}})},
        {wire::DmError::IdentityBinding, "Hello does not bind the authenticated Noise identity"},
    };
    for (const auto& [e, text] : table) EXPECT_EQ(to_text(e), text);
    EXPECT_EQ(static_cast<int>(RatchetError::TooManySkipped), 0);
    EXPECT_EQ(static_cast<int>(RatchetError::Decrypt), 1);
    EXPECT_EQ(static_cast<int>(RatchetError::Duplicate), 2);
    EXPECT_EQ(DmError(RatchetError::Duplicate), DmError(RatchetError::Duplicate));
    EXPECT_FALSE(DmError(RatchetError::Duplicate) == DmError(RatchetError::Decrypt));
}

}  // namespace
}  // namespace velmora::dm
