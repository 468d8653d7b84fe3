#include "core/env/runtime.h"

#include <unistd.h>

namespace velmora::env {

IoResult<void> QuicRuntime::quic_runtime_wrap_socket(int fd) {
    if (fd >= 0) ::close(fd);
    return io_fail(IoKind::Unsupported, kWrapSocketRefused);
}

TlsSuites TlsSuites::standard() {
    TlsSuites p;
    p.cipher_suites = {"TLS_AES_256_GCM_SHA384", "TLS_AES_128_GCM_SHA256",
                       "TLS_CHACHA20_POLY1305_SHA256"};
    p.kx_groups = {"X25519", "secp256r1", "secp384r1"};
    p.signature_verification_algorithms = {
        "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384", "ed25519",
        "rsa_pss_rsae_sha256",    "rsa_pss_rsae_sha384",    "rsa_pss_rsae_sha512",
        "rsa_pkcs1_sha256",       "rsa_pkcs1_sha384",       "rsa_pkcs1_sha512"};
    return p;
}

namespace {
std::string list(const std::vector<std::string>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
    return out + "]";
}
}  // namespace

std::string TlsSuites::debug() const {
    return "CryptoProvider { cipher_suites: " + list(cipher_suites) +
           ", kx_groups: " + list(kx_groups) +
           ", signature_verification_algorithms: " + list(signature_verification_algorithms) +
           ", secure_random: OpenSSL, key_provider: OpenSSL }";
}

}  // namespace velmora::env
