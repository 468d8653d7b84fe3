#include "platform/crypto/bip39.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <algorithm>

#include "base/fatal.h"
#include "platform/crypto/hash.h"

namespace velmora::crypto {
namespace {

constexpr std::size_t kMaxWords = 24;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Bit `i` (most significant first) of a byte string.
unsigned bit_at(const uint8_t* bytes, std::size_t i) {
    return (bytes[i / 8] >> (7 - i % 8)) & 1u;
}

uint8_t checksum_byte(const uint8_t* entropy, std::size_t n) {
    auto digest = sha256(ByteView(entropy, n));
    uint8_t first = digest[0];
    secure_wipe(digest.data(), digest.size());
    return first;
}

}  // namespace

std::string_view to_text(Bip39Error e) {
    switch (e) {
        case Bip39Error::BadEntropyLength:
            return "entropy must be 16, 20, 24, 28 or 32 bytes";
        case Bip39Error::BadWordCount:
            return "recovery words must number 12, 15, 18, 21 or 24";
        case Bip39Error::UnknownWord:
            return "a recovery word is not in the English list";
        case Bip39Error::BadChecksum:
            return "recovery words checksum mismatch";
    }
    return "recovery words error";
}

int bip39_index(std::string_view word) {
    const auto& words = bip39_english();
    auto it = std::lower_bound(words.begin(), words.end(), word);
    if (it == words.end() || *it != word) return -1;
    return static_cast<int>(it - words.begin());
}

std::expected<SecretBytes, Bip39Error> bip39_encode(ByteView entropy) {
    const std::size_t n = entropy.size();
    if (n < 16 || n > 32 || n % 4 != 0) return std::unexpected(Bip39Error::BadEntropyLength);
    // The entropy followed by its checksum byte, of which only the first n/4 bits are used.
    uint8_t bits[33] = {};
    WipeOnExit wipe_bits(bits);
    std::copy(entropy.begin(), entropy.end(), bits);
    bits[n] = checksum_byte(entropy.data(), n);
    const std::size_t count = (n * 8 + n / 4) / 11;

    std::array<uint16_t, kMaxWords> index{};
    WipeOnExit wipe_index(index);
    std::size_t length = count - 1;
    for (std::size_t w = 0; w < count; ++w) {
        unsigned v = 0;
        for (std::size_t b = 0; b < 11; ++b) v = v << 1 | bit_at(bits, w * 11 + b);
        index[w] = static_cast<uint16_t>(v);
        length += bip39_english()[v].size();
    }

    SecretBytes out;
    out.reserve(length);
    for (std::size_t w = 0; w < count; ++w) {
        if (w > 0) out.push_back(' ');
        auto word = bip39_english()[index[w]];
        out.insert(out.end(), word.begin(), word.end());
    }
    return out;
}

std::expected<SecretBytes, Bip39Error> bip39_decode(std::string_view words) {
    std::array<uint16_t, kMaxWords> index{};
    WipeOnExit wipe_index(index);
    std::size_t count = 0;
    bool unknown = false;
    for (std::size_t i = 0; i < words.size();) {
        if (is_space(words[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < words.size() && !is_space(words[end])) ++end;
        if (count == kMaxWords) return std::unexpected(Bip39Error::BadWordCount);
        int v = bip39_index(words.substr(i, end - i));
        if (v < 0) unknown = true;
        index[count++] = static_cast<uint16_t>(v < 0 ? 0 : v);
        i = end;
    }
    if (count < 12 || count % 3 != 0) return std::unexpected(Bip39Error::BadWordCount);
    if (unknown) return std::unexpected(Bip39Error::UnknownWord);

    uint8_t bits[33] = {};
    WipeOnExit wipe_bits(bits);
    for (std::size_t w = 0; w < count; ++w) {
        for (std::size_t b = 0; b < 11; ++b) {
            std::size_t at = w * 11 + b;
            bits[at / 8] |= static_cast<uint8_t>(((index[w] >> (10 - b)) & 1u) << (7 - at % 8));
        }
    }
    const std::size_t n = count * 4 / 3;
    const unsigned checksum_bits = static_cast<unsigned>(n / 4);
    const uint8_t mask = static_cast<uint8_t>(0xff << (8 - checksum_bits));
    if (((checksum_byte(bits, n) ^ bits[n]) & mask) != 0) {
        return std::unexpected(Bip39Error::BadChecksum);
    }
    return SecretBytes(bits, bits + n);
}

Secret<64> bip39_seed(std::string_view words, std::string_view passphrase) {
    constexpr std::string_view kSaltPrefix = "mnemonic";
    SecretBytes salt;
    salt.reserve(kSaltPrefix.size() + passphrase.size());
    salt.insert(salt.end(), kSaltPrefix.begin(), kSaltPrefix.end());
    salt.insert(salt.end(), passphrase.begin(), passphrase.end());

    // The KDF interface takes size_t lengths, so no text is too long for it.
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "PBKDF2", nullptr);
    EVP_KDF_CTX* ctx = kdf != nullptr ? EVP_KDF_CTX_new(kdf) : nullptr;
    EVP_KDF_free(kdf);
    unsigned rounds = 2048;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                          const_cast<char*>(words.empty() ? "" : words.data()),
                                          words.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_uint(OSSL_KDF_PARAM_ITER, &rounds),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA512"), 0),
        OSSL_PARAM_construct_end(),
    };
    Secret<64> seed;
    bool ok = ctx != nullptr && EVP_KDF_derive(ctx, seed.data(), seed.size(), params) == 1;
    EVP_KDF_CTX_free(ctx);
    if (!ok) fatal("PBKDF2-HMAC-SHA512 is not available from libcrypto");
    return seed;
}

}  // namespace velmora::crypto
