// The one error type of blob handling: sealing checks, fetches, serving and request answering.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "core/vault/error.h"
#include "wire/frame.h"

namespace velmora::blob {

namespace berr {
struct Unavailable {};
struct DiscoveryLimited {};
struct TooLarge {};
struct BadReference {};
struct BadSegment {};
struct BadIndex {};
struct Aead {};
struct Vault {
    vault::VaultError error;
};
struct Frame {
    wire::FrameError error;

    // Out of line: inlined into a copy of the whole variant, g++ 12 takes this member for
    // uninitialised storage (a false -Wmaybe-uninitialized in every caller).
    explicit Frame(wire::FrameError e);
    Frame(const Frame&);
    Frame(Frame&&) noexcept;
    Frame& operator=(const Frame&);
    Frame& operator=(Frame&&) noexcept;
    ~Frame();
};
}  // namespace berr

enum class BlobErrorKind : uint8_t {
    Unavailable,
    DiscoveryLimited,
    TooLarge,
    BadReference,
    BadSegment,
    BadIndex,
    Aead,
    Vault,
    Frame,
};

struct BlobError {
    using Value =
        std::variant<berr::Unavailable, berr::DiscoveryLimited, berr::TooLarge, berr::BadReference,
                     berr::BadSegment, berr::BadIndex, berr::Aead, berr::Vault, berr::Frame>;
    Value value;

    BlobErrorKind kind() const noexcept { return static_cast<BlobErrorKind>(value.index()); }
};

inline bool operator==(const BlobError& e, BlobErrorKind k) noexcept {
    return e.kind() == k;
}

// Display text; a wrapped vault or frame error shows its own text unchanged.
std::string to_text(const BlobError& e);

inline std::unexpected<BlobError> blob_fail(BlobError::Value v) {
    return std::unexpected(BlobError{std::move(v)});
}

}  // namespace velmora::blob
