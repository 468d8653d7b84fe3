#include "core/dm/error.h"

#include <fmt/format.h>

namespace velmora::dm {

std::string_view to_text(RatchetError e) noexcept {
    switch (e) {
        case RatchetError::TooManySkipped:
            return "too many skipped messages";
        case RatchetError::Decrypt:
            return "decrypt failed";
        case RatchetError::Duplicate:
            return "duplicate";
    }
    return "decrypt failed";
}

DmError::DmError(wire::DmError e) {
    switch (e) {
        case wire::DmError::IdentityBinding:
            kind = DmErrorKind::IdentityBinding;
            break;
    }
}

bool operator==(const DmError& a, const DmError& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case DmErrorKind::Ratchet:
            return a.ratchet_error == b.ratchet_error;
        case DmErrorKind::Content:
            return a.content_refusal == b.content_refusal;
        case DmErrorKind::Vault:
            if (!a.vault_error || !b.vault_error) return a.vault_error == b.vault_error;
            return a.vault_error->kind() == b.vault_error->kind();
        default:
            return true;
    }
}

std::string to_text(const DmError& e) {
    switch (e.kind) {
        case DmErrorKind::AvatarTooLarge:
            return "avatar exceeds 65536 bytes";
        case DmErrorKind::NotAllowed:
            return "not allowed by their DM setting";
        case DmErrorKind::NoSession:
            return "no session";
        case DmErrorKind::Blocked:
            return "blocked";
        case DmErrorKind::Handshake:
            return "handshake failed";
        case DmErrorKind::IdentityBinding:
            return "Hello does not bind the authenticated Noise identity";
        case DmErrorKind::TooLarge:
            return "DM frame or payload exceeds its limit";
        case DmErrorKind::Malformed:
            return "malformed DM payload";
        case DmErrorKind::TooManyLinks:
            return fmt::format("You can keep {} contact links at once. Revoke one first",
                               kMaxContactLinks);
        case DmErrorKind::SequenceExhausted:
            return "DM delivery sequence exhausted";
        case DmErrorKind::Content:
            return "content refused: " + std::string(group::signal_refusal_name(e.content_refusal));
        case DmErrorKind::Ratchet:
            return std::string(to_text(e.ratchet_error));
        case DmErrorKind::Vault:
            if (e.vault_error) return vault::vault_error_text(*e.vault_error);
            return vault::vault_error_text(vault::VaultError{vault::verr::Corrupt{}});
    }
    return "malformed DM payload";
}

}  // namespace velmora::dm
