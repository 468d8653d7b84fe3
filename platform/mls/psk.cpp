#include "platform/mls/psk.h"

namespace velmora::mls {

Result<SecretBytes> psk_secret(CryptoProvider& p, CipherSuite suite,
                               const std::vector<PskWithSecret>& psks) {
    const auto& info = suite_info(suite);
    SecretBytes secret(info.hash_length, 0);
    const SecretBytes zero(info.hash_length, 0);
    if (psks.size() > 0xFFFF) return std::unexpected(Error::decode(DecodeError::Unencodable));
    const auto count = static_cast<uint16_t>(psks.size());
    for (uint16_t i = 0; i < count; ++i) {
        // PSKLabel { PreSharedKeyID id; uint16 index; uint16 count; }
        TlsWriter label;
        write(label, psks[i].id);
        label.u16(i);
        label.u16(count);
        if (!label.ok()) return std::unexpected(Error::decode(DecodeError::Unencodable));
        SecretBytes extracted = p.hkdf_extract(info.hash, view(zero), view(psks[i].psk));
        auto input = expand_with_label(p, suite, view(extracted), "derived psk", label.bytes(),
                                       info.hash_length);
        if (!input) return std::unexpected(input.error());
        secret = p.hkdf_extract(info.hash, view(*input), view(secret));
    }
    return secret;
}

}  // namespace velmora::mls
