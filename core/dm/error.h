// The errors of the direct-message engine: the ratchet's three refusals and the engine's own
// error, whose display texts are what the caller is shown. Two variants carry another module's
// error whole (the content codec's and the vault's) so that their texts are never re-spelled here.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/content/content.h"
#include "core/group/error/error.h"
#include "core/vault/error.h"
#include "wire/dm_hello.h"

namespace velmora::dm {

enum class RatchetError : uint8_t {
    TooManySkipped = 0,
    Decrypt = 1,
    Duplicate = 2,
};

std::string_view to_text(RatchetError e) noexcept;

enum class DmErrorKind : uint8_t {
    AvatarTooLarge,
    NotAllowed,
    NoSession,
    Blocked,
    Handshake,
    IdentityBinding,
    TooLarge,
    Malformed,
    TooManyLinks,
    SequenceExhausted,
    Content,
    Ratchet,
    Vault,
};

// The most contact links kept at once; the TooManyLinks text names it.
inline constexpr uint32_t kMaxContactLinks = 32;

struct DmError {
    DmErrorKind kind = DmErrorKind::Malformed;
    // The carried error of Ratchet, Content and Vault; unset for the other kinds. (Plain members,
    // not a variant: the vault error is boxed so that every DmError stays small.)
    RatchetError ratchet_error = RatchetError::Decrypt;
    // The refusal of a message this device's own Ghost sent, by the history code.
    group::SignalRefusal content_refusal = group::SignalRefusal::Malformed;
    std::shared_ptr<const vault::VaultError> vault_error;

    DmError() = default;
    // A variant without a carried error (not Content, Ratchet or Vault).
    DmError(DmErrorKind k) : kind(k) {}  // NOLINT(google-explicit-constructor): plain kinds
    DmError(RatchetError e) : kind(DmErrorKind::Ratchet), ratchet_error(e) {}            // NOLINT
    DmError(group::SignalRefusal r) : kind(DmErrorKind::Content), content_refusal(r) {}  // NOLINT
    DmError(vault::VaultError e)                                                         // NOLINT
        : kind(DmErrorKind::Vault),
          vault_error(std::make_shared<vault::VaultError>(std::move(e))) {}
    // The hello check's refusals keep their kind.
    DmError(wire::DmError e);  // NOLINT
};

// Equal kinds with equal carried errors; vault errors compare by kind.
bool operator==(const DmError& a, const DmError& b);

// The display text.
std::string to_text(const DmError& e);

template <class T>
using DmResult = std::expected<T, DmError>;

inline std::unexpected<DmError> dm_fail(DmError e) {
    return std::unexpected(std::move(e));
}

}  // namespace velmora::dm
