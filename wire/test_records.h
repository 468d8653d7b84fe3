// Builders of relay-side records for tests and benchmarks: relays and the release feed make
// these records; the node only reads them. They sign under labels written out here, as another
// implementation would, never under the reader's own constants.
#pragma once
#include <optional>
#include <vector>

#include "wire/relay_descriptor.h"

namespace velmora::wire::test_records {

struct Roots {
    std::array<crypto::Ed25519KeyPair, 3> keys = {
        crypto::ed25519_generate(), crypto::ed25519_generate(), crypto::ed25519_generate()};
    TrustRoots trust() const {
        TrustRoots t;
        for (std::size_t i = 0; i < 3; ++i) t.keys[i] = keys[i].public_key;
        return t;
    }
};

inline Bytes relay_cert_bytes(const crypto::Ed25519KeyPair& root1, const ByteArray<32>& transport,
                              const crypto::Ed25519Public& identity, uint64_t not_before,
                              uint64_t not_after) {
    SignedWriter w;
    w.u8(1);
    w.bytes(transport);
    w.bytes(identity);
    w.bytes(ByteArray<16>{7, 7, 7});
    w.be64(not_before);
    w.be64(not_after);
    auto sig = sign_labelled(root1, "velmora/relay-cert/v1", w.buffer());
    w.bytes(sig);
    return w.take();
}

struct DescriptorFields {
    std::vector<SocketAddr> addresses = {SocketAddr::v4({192, 0, 2, 1}, 4433)};
    uint16_t aux_port = 4434;
    std::optional<SocketAddr> aux_ip;
    std::string region = "eu";
    uint8_t offers_forwarding = 1;
    uint64_t valid_from = 1'790'000'000;
    uint64_t valid_until = 1'790'000'000 + kRelayDescriptorWindow;
};

// The descriptor without its signature; the caller signs it (or breaks it first).
inline Bytes relay_descriptor_body(const crypto::Ed25519Public& identity,
                                   const ByteArray<32>& transport, ByteView cert,
                                   const DescriptorFields& f) {
    SignedWriter w;
    w.u8(1);
    w.bytes(identity);
    w.bytes(transport);
    w.varint(f.addresses.size());
    for (const auto& a : f.addresses) w.socket_addr(a);
    w.be16(f.aux_port);
    w.u8(f.aux_ip ? 1 : 0);
    if (f.aux_ip) w.ip(*f.aux_ip);
    w.str(f.region);
    w.u8(f.offers_forwarding);
    w.be64(f.valid_from);
    w.be64(f.valid_until);
    w.bytes(cert);
    return w.take();
}

inline Bytes signed_by(const crypto::Ed25519KeyPair& key, std::string_view label, Bytes body) {
    auto sig = sign_labelled(key, label, body);
    append(body, sig);
    return body;
}

// A relay with its identity, its Noise static key and a descriptor valid around `now`.
struct TestRelay {
    crypto::Ed25519KeyPair identity = crypto::ed25519_generate();
    Secret<32> static_secret;
    ByteArray<32> static_public{};
    Bytes descriptor;
};

inline TestRelay make_relay(const Roots& roots, const Secret<32>& static_secret,
                            const ByteArray<32>& static_public, uint64_t now,
                            DescriptorFields f = {}) {
    TestRelay relay;
    relay.static_secret = static_secret.clone();
    relay.static_public = static_public;
    f.valid_from = now - 1000;
    f.valid_until = f.valid_from + kRelayDescriptorWindow;
    Bytes cert = relay_cert_bytes(roots.keys[1], static_public, relay.identity.public_key,
                                  now - 1000, now - 1000 + kRelayCertMaxWindow);
    relay.descriptor =
        signed_by(relay.identity, "velmora/relay-descriptor/v1",
                  relay_descriptor_body(relay.identity.public_key, static_public, cert, f));
    return relay;
}

}  // namespace velmora::wire::test_records
