#include "core/vault/sealed.h"

#include <zstd.h>

#include "base/try.h"
#include "core/vault/zstd_context.h"
#include "platform/crypto/aead.h"

namespace velmora::vault {
namespace {

constexpr uint8_t kMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
constexpr std::size_t kHeader = 5;

std::optional<SecretBytes> compress_body(ByteView plain) {
    // The smallest context for rows of this size: the less it spans, the less there is to scrub.
    ContextLease lease(thread_compressor(), compressor_size_for(plain.size()));
    auto* c = static_cast<ZSTD_CCtx*>(lease.get());
    if (!c) return std::nullopt;
    SecretBytes body(kHeader + ZSTD_compressBound(plain.size()));
    body[0] = 0x01;
    const auto n = static_cast<uint32_t>(plain.size());  // at most kMaxRowBytes
    for (int i = 0; i < 4; ++i) body[1 + i] = static_cast<uint8_t>(n >> (8 * i));
    // The frame records its content size, which the reader checks against the header.
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, kZstdLevel);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1);
    const std::size_t got =
        ZSTD_compress2(c, body.data() + kHeader, body.size() - kHeader, plain.data(), plain.size());
    if (ZSTD_isError(got)) return std::nullopt;
    body.resize(kHeader + got);
    return body;
}

VaultResult<SecretBytes> decompress_body(SecretBytes body) {
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(body[1 + i]) << (8 * i);
    const ByteView frame(body.data() + kHeader, body.size() - kHeader);
    // The writer always records the content size and stays within the row limit, so a frame
    // without a size, over the limit or at odds with the header is refused before anything is
    // allocated for it.
    const unsigned long long stated = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (stated == ZSTD_CONTENTSIZE_UNKNOWN || stated == ZSTD_CONTENTSIZE_ERROR) return corrupt();
    if (stated != n || n > kMaxRowBytes) return corrupt();
    ContextLease lease(thread_decompressor(), decompressor_size());
    auto* d = static_cast<ZSTD_DCtx*>(lease.get());
    if (!d) return corrupt();
    SecretBytes out(n);
    const std::size_t got =
        ZSTD_decompressDCtx(d, out.data(), out.size(), frame.data(), frame.size());
    if (ZSTD_isError(got) || got != n) return corrupt();
    return out;
}

}  // namespace

bool body_looks_compressed(ByteView body) noexcept {
    return body.size() >= 10 && body[0] == 0x01 && body[5] == kMagic[0] && body[6] == kMagic[1] &&
           body[7] == kMagic[2] && body[8] == kMagic[3];
}

VaultResult<SecretBytes> row_body(RowKind kind, ByteView plain) {
    if (plain.size() > kMaxRowBytes) return unwritable();
    const bool wanted = kind_compressed(kind) && plain.size() >= kCompressFrom;
    const bool ambiguous = body_looks_compressed(plain);
    if (wanted || ambiguous) {
        if (auto c = compress_body(plain)) return std::move(*c);
        // A plain body that reads as compressed must never be written plain.
        if (ambiguous) return corrupt();
    }
    return to_secure(plain);
}

VaultResult<Bytes> seal_row_with_nonce(const Secret<32>& table_key, RowKind kind,
                                       ByteView stored_key, ByteView plain,
                                       const ByteArray<24>& nonce) {
    // Every row written must read back, and a reader allocates no more than the limit.
    if (plain.size() > kMaxRowBytes) return unwritable();
    // A plain body is the caller's bytes themselves: sealed in place, never copied.
    std::optional<SecretBytes> packed;
    if (body_looks_compressed(plain) || (kind_compressed(kind) && plain.size() >= kCompressFrom)) {
        VELMORA_TRY(body, row_body(kind, plain));
        packed = std::move(*body);
    }
    const ByteView body = packed ? view(*packed) : plain;
    Bytes value(kNonceSize + body.size() + crypto::kAeadTagSize);
    std::copy(nonce.begin(), nonce.end(), value.begin());
    auto r = crypto::aead_seal_into(
        crypto::Aead::XChaCha20Poly1305, table_key.view(), nonce, stored_key, body,
        MutByteView(value.data() + kNonceSize, value.size() - kNonceSize));
    if (!r) return corrupt();
    return value;
}

VaultResult<Bytes> seal_row(const Secret<32>& table_key, RowKind kind, ByteView stored_key,
                            ByteView plain, const env::EnvRng& rng) {
    ByteArray<24> nonce = env::random_bytes24(rng);
    WipeOnExit wipe(nonce);
    return seal_row_with_nonce(table_key, kind, stored_key, plain, nonce);
}

VaultResult<SecretBytes> open_sealed_row(const Secret<32>& table_key, ByteView stored_key,
                                         ByteView value) {
    if (value.size() < kSealOverhead) return corrupt();
    auto body = crypto::aead_open(crypto::Aead::XChaCha20Poly1305, table_key.view(),
                                  value.first(kNonceSize), stored_key, value.subspan(kNonceSize));
    if (!body) return corrupt();
    if (!body_looks_compressed(*body)) return std::move(*body);
    return decompress_body(std::move(*body));
}

}  // namespace velmora::vault
