// Fuzz target of the vault's own byte formats. The first byte picks the decoder:
//   0  a sealed row value opened under a fixed key (the tag fails for nearly every input, so this
//      covers the length checks);
//   1  the rest sealed as a row body under the fixed key and opened again, which reaches the
//      decompression of whatever the body claims; what opens must seal and open back to itself;
//   2  the vault header, 3  the unlock failure record: what decodes encodes to bytes that decode
//      to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/secret.h"
#include "core/vault/header.h"
#include "core/vault/row_kind.h"
#include "core/vault/sealed.h"
#include "core/vault/throttle.h"
#include "platform/crypto/aead.h"

namespace {

using namespace velmora;

const Secret<32>& table_key() {
    static const Secret<32> key(ByteArray<32>{0x11, 0x22, 0x33});
    return key;
}

constexpr uint8_t kStoredKey[] = {'r', 'o', 'w', 0x01};
constexpr ByteArray<24> kNonce{0x42};

void sealed_body(ByteView body) {
    auto value = crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, table_key().view(), kNonce,
                                   ByteView(kStoredKey), body);
    if (!value) std::abort();
    Bytes sealed(kNonce.begin(), kNonce.end());
    sealed.insert(sealed.end(), value->begin(), value->end());
    auto opened = vault::open_sealed_row(table_key(), ByteView(kStoredKey), sealed);
    if (!opened) return;
    auto again = vault::seal_row_with_nonce(table_key(), vault::RowKind::Messages,
                                            ByteView(kStoredKey), view(*opened), kNonce);
    if (!again) std::abort();
    auto back = vault::open_sealed_row(table_key(), ByteView(kStoredKey), *again);
    if (!back || *back != *opened) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)vault::open_sealed_row(table_key(), ByteView(kStoredKey), rest);
            break;
        case 1:
            sealed_body(rest);
            break;
        case 2:
            if (auto h = vault::decode_vault_header(rest)) {
                auto back = vault::decode_vault_header(vault::encode_vault_header(*h));
                if (!back || !(*back == *h)) std::abort();
            }
            break;
        case 3:
            if (auto f = vault::decode_unlock_failures(rest)) {
                auto back = vault::decode_unlock_failures(vault::encode_unlock_failures(*f));
                if (!back || !(*back == *f)) std::abort();
            }
            break;
    }
    return 0;
}
