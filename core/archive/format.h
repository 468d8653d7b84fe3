// The history archive: a 40-byte header, then records sealed with XChaCha20-Poly1305 in a STREAM
// construction (nonce prefix, 32-bit record counter, last-record flag), each framed by its 4-byte
// big-endian sealed length. The key comes from the passphrase; every record is bound to the header
// and to a 32-byte value of the caller's choosing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/codec.h"
#include "base/secret.h"
#include "core/vault/error.h"

namespace velmora::archive {

inline constexpr std::string_view kArchiveMagic = "VMAR";
inline constexpr uint8_t kArchiveVersion = 2;
inline constexpr std::size_t kHeaderBytes = 40;
inline constexpr std::size_t kAadBytes = 72;
inline constexpr std::string_view kArchiveKeyContext = "velmora/archive/v1";
inline constexpr std::size_t kFirstRecordMax = 16777216;
inline constexpr std::size_t kRecordMax = 1048576;
inline constexpr std::size_t kTag = 16;
inline constexpr uint64_t kMinFileBytes = 60;
inline constexpr uint64_t kMaxFileBytes = uint64_t{1} << 32;
inline constexpr std::size_t kMaxRowsPerRecord = 256;
inline constexpr std::size_t kMaxRowBytes = 524288;
inline constexpr uint32_t kLastCounter = 0xFFFFFFFF;  // never used

struct ArchiveHeader {
    ByteArray<16> salt{};
    ByteArray<19> nonce_prefix{};
};
ByteArray<40> encode_header(const ArchiveHeader& h);
// BadRecovery for a wrong magic or version.
vault::VaultResult<ArchiveHeader> decode_header(ByteView bytes);

// The recovery bundle, kept opaque: its own compact encoding, carried as the record's payload.
struct ArchiveBundle {
    Bytes encoded;
    friend bool operator==(const ArchiveBundle&, const ArchiveBundle&) = default;
};
struct ArchiveRows {
    std::vector<Bytes> rows;
    VELMORA_RECORD(ArchiveRows, rows);
};
struct ArchivePicture {
    Bytes picture;
    VELMORA_RECORD(ArchivePicture, picture);
};
struct ArchiveEnd {
    uint64_t total_rows = 0;
    VELMORA_RECORD(ArchiveEnd, total_rows);
};
// Three sets, each written in ascending byte order.
struct ArchivePrivacySets {
    std::vector<Id32> first;
    std::vector<std::pair<Id32, Id32>> second;
    std::vector<std::pair<Id32, std::optional<Id32>>> third;
    VELMORA_RECORD(ArchivePrivacySets, first, second, third);
};
using ArchiveRecord =
    std::variant<ArchiveBundle, ArchiveRows, ArchivePicture, ArchiveEnd, ArchivePrivacySets>;

enum class ArchiveKind : uint8_t { Bundle = 0, Rows = 1, Picture = 2, End = 3, PrivacySets = 4 };
inline ArchiveKind kind_of(const ArchiveRecord& r) {
    return static_cast<ArchiveKind>(r.index());
}

// The record plaintext: its kind byte, then its payload (sets sorted on the way out).
SecretBytes encode_archive_record(const ArchiveRecord& r);
// Trailing bytes after the payload are ignored; anything unreadable is nullopt.
std::optional<ArchiveRecord> decode_archive_record(ByteView plain);

// The archive key from the stretched passphrase.
Secret<32> archive_key(ByteView stretched);
// Argon2id of the passphrase's bytes as typed with the header's salt (64 MiB, 3 passes, 4 lanes):
// slow, so callers run it on the blocking pool.
vault::VaultResult<Secret<32>> stretch_archive_passphrase(ByteView passphrase,
                                                          const ByteArray<16>& salt);

ByteArray<24> record_nonce(const ByteArray<19>& prefix, uint32_t counter, bool last);
ByteArray<72> archive_aad(const ByteArray<40>& header, const ByteArray<32>& binding);

// The importer's order rules, record by record; any breach is BadRecovery.
class ArchiveOrder {
  public:
    vault::VaultResult<void> take(const ArchiveRecord& r);
    uint64_t rows_so_far() const noexcept { return total_; }
    bool ended() const noexcept { return ended_; }

  private:
    bool started_ = false;
    bool ended_ = false;
    bool picture_ = false;
    bool privacy_ = false;
    bool content_ = false;  // a Rows or Picture record was taken
    uint64_t total_ = 0;
};

// A Rows batch the reader would refuse (over 256 rows, or a row over 512 KiB).
bool rows_within_limits(const std::vector<Bytes>& rows) noexcept;

std::unexpected<vault::VaultError> bad_recovery();

}  // namespace velmora::archive
