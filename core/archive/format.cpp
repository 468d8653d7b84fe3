#include "core/archive/format.h"

#include <algorithm>

#include "base/fatal.h"
#include "platform/crypto/argon2.h"
#include "platform/crypto/blake3.h"

namespace velmora::archive {
namespace {

template <class T>
void append_payload(SecretBytes& out, const T& payload) {
    auto enc = try_encode_secure(payload);
    // Every payload here is plain bytes, lists and numbers: its encoding cannot refuse it.
    if (!enc) fatal("an archive record failed to encode");
    out.insert(out.end(), enc->begin(), enc->end());
}

// (g++ 12 takes the move of a just-decoded record into the variant for a read of uninitialised
// storage, as it does in the codec's own decode_prefix.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <class T>
std::optional<ArchiveRecord> read_payload(ByteView rest) {
    auto rec = decode<T>(rest);
    if (!rec) return std::nullopt;
    return ArchiveRecord(std::move(*rec));
}
#pragma GCC diagnostic pop

}  // namespace

std::unexpected<vault::VaultError> bad_recovery() {
    return vault::vault_fail(vault::verr::BadRecovery{});
}

ByteArray<40> encode_header(const ArchiveHeader& h) {
    ByteArray<40> out{};
    std::copy(kArchiveMagic.begin(), kArchiveMagic.end(), out.begin());
    out[4] = kArchiveVersion;
    std::copy(h.salt.begin(), h.salt.end(), out.begin() + 5);
    std::copy(h.nonce_prefix.begin(), h.nonce_prefix.end(), out.begin() + 21);
    return out;
}

vault::VaultResult<ArchiveHeader> decode_header(ByteView bytes) {
    if (bytes.size() != kHeaderBytes) return bad_recovery();
    if (!std::equal(kArchiveMagic.begin(), kArchiveMagic.end(), bytes.begin()) ||
        bytes[4] != kArchiveVersion) {
        return bad_recovery();
    }
    ArchiveHeader h;
    std::copy_n(bytes.begin() + 5, 16, h.salt.begin());
    std::copy_n(bytes.begin() + 21, 19, h.nonce_prefix.begin());
    return h;
}

SecretBytes encode_archive_record(const ArchiveRecord& r) {
    SecretBytes out;
    out.push_back(static_cast<uint8_t>(r.index()));
    std::visit(
        [&](const auto& rec) {
            using T = std::decay_t<decltype(rec)>;
            if constexpr (std::is_same_v<T, ArchiveBundle>) {
                out.insert(out.end(), rec.encoded.begin(), rec.encoded.end());
            } else if constexpr (std::is_same_v<T, ArchivePrivacySets>) {
                ArchivePrivacySets sorted = rec;
                std::sort(sorted.first.begin(), sorted.first.end());
                std::sort(sorted.second.begin(), sorted.second.end());
                std::sort(sorted.third.begin(), sorted.third.end());
                append_payload(out, sorted);
            } else {
                append_payload(out, rec);
            }
        },
        r);
    return out;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
std::optional<ArchiveRecord> decode_archive_record(ByteView plain) {
    // The kind: an unsigned LEB128 of at most five bytes.
    uint64_t kind = 0;
    std::size_t at = 0;
    for (;; ++at) {
        if (at >= plain.size() || at >= 5) return std::nullopt;
        kind |= uint64_t{plain[at] & 0x7Fu} << (7 * at);
        if ((plain[at] & 0x80) == 0) break;
    }
    const ByteView rest = plain.subspan(at + 1);
    switch (kind) {
        case 0:
            return ArchiveRecord(ArchiveBundle{to_bytes(rest)});
        case 1:
            return read_payload<ArchiveRows>(rest);
        case 2:
            return read_payload<ArchivePicture>(rest);
        case 3:
            return read_payload<ArchiveEnd>(rest);
        case 4:
            return read_payload<ArchivePrivacySets>(rest);
        default:
            return std::nullopt;
    }
}
#pragma GCC diagnostic pop

Secret<32> archive_key(ByteView stretched) {
    return crypto::blake3_derive_key(kArchiveKeyContext, stretched);
}

vault::VaultResult<Secret<32>> stretch_archive_passphrase(ByteView passphrase,
                                                          const ByteArray<16>& salt) {
    auto out = crypto::argon2id(passphrase, ByteView(salt), crypto::kVaultArgon2);
    if (!out || out->size() != 32) return vault::corrupt();
    return Secret<32>(ByteView(out->data(), out->size()));
}

ByteArray<24> record_nonce(const ByteArray<19>& prefix, uint32_t counter, bool last) {
    ByteArray<24> n{};
    std::copy(prefix.begin(), prefix.end(), n.begin());
    for (int k = 0; k < 4; ++k) n[19 + k] = static_cast<uint8_t>(counter >> (8 * (3 - k)));
    n[23] = last ? 1 : 0;
    return n;
}

ByteArray<72> archive_aad(const ByteArray<40>& header, const ByteArray<32>& binding) {
    ByteArray<72> a{};
    std::copy(header.begin(), header.end(), a.begin());
    std::copy(binding.begin(), binding.end(), a.begin() + 40);
    return a;
}

bool rows_within_limits(const std::vector<Bytes>& rows) noexcept {
    return rows.size() <= kMaxRowsPerRecord &&
           std::all_of(rows.begin(), rows.end(),
                       [](const Bytes& r) { return r.size() <= kMaxRowBytes; });
}

vault::VaultResult<void> ArchiveOrder::take(const ArchiveRecord& r) {
    if (ended_) return bad_recovery();
    const ArchiveKind k = kind_of(r);
    if (!started_) {
        if (k != ArchiveKind::Bundle) return bad_recovery();
        started_ = true;
        return {};
    }
    switch (k) {
        case ArchiveKind::Bundle:
            return bad_recovery();
        case ArchiveKind::Rows: {
            const auto& rows = std::get<ArchiveRows>(r).rows;
            if (!rows_within_limits(rows)) return bad_recovery();
            total_ += rows.size();
            content_ = true;
            return {};
        }
        case ArchiveKind::Picture:
            if (picture_) return bad_recovery();
            picture_ = true;
            content_ = true;
            return {};
        case ArchiveKind::PrivacySets:
            if (privacy_ || content_) return bad_recovery();
            privacy_ = true;
            return {};
        case ArchiveKind::End:
            if (std::get<ArchiveEnd>(r).total_rows != total_) return bad_recovery();
            ended_ = true;
            return {};
    }
    return bad_recovery();
}

}  // namespace velmora::archive
