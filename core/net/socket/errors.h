// The network layer's error vocabulary besides ForwardingError and GrantError: the error of
// attaching a family's socket to the route authority, the error of building the QUIC transport's
// configurations and starting its endpoints, and the names of a relay's refusals of the client's
// release. Their display texts reach logs, network reports and the user, so they live here once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/env/io_error.h"
#include "core/net/socket/authority.h"

namespace velmora::net::socket {

struct AttachError {
    struct AlreadyAttached {};
    struct InvalidBinding {};
    using Io = env::IoError;
    std::variant<AlreadyAttached, InvalidBinding, Io, ForwardingError> error;
};
std::string attach_error_text(const AttachError& e);

struct ClientConfigError {
    enum class Family : uint8_t { V4, V6 };
    struct AttachmentFamilyMismatch {};
    struct AuthorityMismatch {};
    struct WallTimeOutOfRange {};
    struct UnsupportedProvider {};
    struct Allocation {
        std::string inner;
    };
    struct Tls {
        std::string text;  // the TLS library's own text
    };
    struct InitialCipher {
        bool invalid = false;
    };
    struct Io {
        Family family = Family::V4;
        std::shared_ptr<const env::IoError> source;
    };
    struct Bluetooth {
        std::string inner;
    };
    std::variant<AttachmentFamilyMismatch, AuthorityMismatch, WallTimeOutOfRange,
                 UnsupportedProvider, Allocation, Tls, InitialCipher, Io, Bluetooth>
        error;
};
std::string client_config_error_text(const ClientConfigError& e);

enum class ReleaseRefusal : uint8_t {
    UnknownReleaseKey = 1,
    RetiredRelease = 2,
    InvalidProof = 3,
    NoManifest = 4,
};
// The variant's name; `unverified` adds the note for a refusal that only arrived before any
// authenticated session and is reported at the attempt's deadline.
std::string release_refusal_name(ReleaseRefusal r, bool unverified = false);

}  // namespace velmora::net::socket
