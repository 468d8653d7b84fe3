// Sealed row values: a fresh 24-byte nonce, then the XChaCha20-Poly1305 sealing of the row body
// under the kind's table key with the whole stored key as associated data, so that a value moved
// under another key or kind does not open. Bodies of the compressed kinds from 128 bytes on are
// one zstd frame behind a 5-byte header (0x01, the plain length as u32 little-endian); the frame
// always states its content size.
#pragma once

#include "base/bytes.h"
#include "base/secret.h"
#include "core/env/env_rng.h"
#include "core/vault/error.h"
#include "core/vault/row_kind.h"

namespace velmora::vault {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kSealOverhead = 40;  // nonce and tag
// The largest row body, before compression, that the vault writes (larger ones are refused as
// Unwritable) and so the largest that a compressed body may state.
inline constexpr std::size_t kMaxRowBytes = std::size_t{64} << 20;

// True when a body reads as compressed: at least 10 bytes, byte 0 is 0x01 and bytes 5-8 are
// the zstd frame magic. The kind is never consulted when reading.
bool body_looks_compressed(ByteView body) noexcept;

// The body that would be sealed for these row bytes. A plain body that would read as compressed
// is stored compressed whatever its kind, so that it reads back as written.
VaultResult<SecretBytes> row_body(RowKind kind, ByteView plain);

VaultResult<Bytes> seal_row(const Secret<32>& table_key, RowKind kind, ByteView stored_key,
                            ByteView plain, const env::EnvRng& rng);
// The same with a nonce the caller drew.
VaultResult<Bytes> seal_row_with_nonce(const Secret<32>& table_key, RowKind kind,
                                       ByteView stored_key, ByteView plain,
                                       const ByteArray<24>& nonce);
VaultResult<SecretBytes> open_sealed_row(const Secret<32>& table_key, ByteView stored_key,
                                         ByteView value);

}  // namespace velmora::vault
