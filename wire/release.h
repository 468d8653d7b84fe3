// Release records (a version, a 180-day window, the installable artifacts and the client
// release keys, signed by the release key) and the JSON manifest that carries one as text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "wire/relay_cert.h"

namespace velmora::wire {

inline constexpr std::string_view kReleaseLabel = "velmora/release/v1";
inline constexpr std::size_t kReleaseMax = 4096;
inline constexpr std::size_t kManifestMax = 8192;
inline constexpr uint64_t kReleaseWindow = 15'552'000;  // 180 days
inline constexpr std::size_t kReleaseArtifactsMax = 16;
inline constexpr std::size_t kReleaseKeysMax = 64;

struct ReleaseArtifact {
    std::string name;
    std::string detail;
    uint64_t size = 0;
    ByteArray<32> digest{};
    friend bool operator==(const ReleaseArtifact&, const ReleaseArtifact&) = default;
};

struct ReleaseKeyEntry {
    uint8_t kind = 0;  // 1 to 4
    std::string version;
    crypto::Ed25519Public key{};
    friend bool operator==(const ReleaseKeyEntry&, const ReleaseKeyEntry&) = default;
};

// Structure only; the texts borrow from the input.
struct DecodedRelease {
    uint64_t sequence = 0;
    std::string_view version;
    std::string_view second_version;
    uint64_t not_before = 0;
    uint64_t not_after = 0;
    struct Artifact {
        std::string_view name;
        std::string_view detail;
        uint64_t size = 0;
        ByteView digest;
    };
    struct Key {
        uint8_t kind = 0;
        std::string_view version;
        ByteView key;
    };
    std::vector<Artifact> artifacts;
    std::vector<Key> keys;
    ByteView signed_part;
    ByteView signature;
};

struct Release {
    std::string version;
    std::string second_version;
    std::vector<ReleaseArtifact> artifacts;
    std::vector<ReleaseKeyEntry> keys;
    uint64_t sequence = 0;
    uint64_t not_before = 0;
    uint64_t not_after = 0;
    Bytes raw;
};

WireResult<DecodedRelease> decode_release(ByteView bytes);
WireResult<Release> verify_release(Bytes bytes, const TrustRoots& roots);
// The build's own check: its trust roots 0 and 1 with its release key in place of root 2.
WireResult<Release> verify_build_release(Bytes bytes, const TrustRoots& built_in,
                                         const crypto::Ed25519Public& release_key);
// {"manifest": "<record in base64url>"} and nothing else; structure only.
WireResult<Bytes> parse_manifest_json(std::string_view text);
WireResult<Bytes> release_from_manifest(Bytes bytes);

// What the updater tells the user when a verified release's window does not hold `now`.
inline constexpr std::string_view kReleaseNotYetValidText =
    "The release is not valid yet. Check this computer's clock.";
inline constexpr std::string_view kReleaseExpiredText =
    "The release has expired. A fresh one has to be published.";

}  // namespace velmora::wire
