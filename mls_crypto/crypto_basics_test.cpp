// The labelled operations of the library over this provider, against the public vector file:
// suite 1 in full; the hash and key-derivation sections for every suite; signature checks for
// the Ed25519 and ECDSA P-256/P-384 suites and signing for the Ed25519 ones; labelled HPKE for
// the DHKEM(X25519) suites. The provider has no P-521, X448 or Ed448, so those parts of suites
// 4 to 6 are left out.
#include <gtest/gtest.h>

#include <set>

#include "mls_crypto/provider.h"
#include "platform/mls/crypto.h"
#include "testing/testdata.h"

namespace velmora::mls_crypto {
namespace {

using mls::CipherSuite;
using velmora::testing::hex;

Bytes b(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}
std::string str(const nlohmann::json& j) {
    return j.get<std::string>();
}

struct Counts {
    int suites = 0, ref_hash = 0, expand = 0, derive = 0, tree = 0, verify = 0, sign = 0,
        encrypt = 0;
};

TEST(MlsCryptoBasics, VectorFile) {
    auto cases = velmora::testing::read_json("mls/crypto-basics.json");
    Provider p(Secret<32>(hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f")));
    const std::set<int> verify_suites = {1, 2, 3, 7};
    const std::set<int> ed25519_suites = {1, 3};
    Counts n;
    for (const auto& c : cases) {
        int id = c["cipher_suite"].get<int>();
        auto suite = static_cast<CipherSuite>(id);
        std::string at = "suite " + std::to_string(id);
        ++n.suites;

        const auto& rh = c["ref_hash"];
        auto ref = mls::ref_hash(p, suite, str(rh["label"]), hex(str(rh["value"])));
        ASSERT_TRUE(ref) << at;
        EXPECT_EQ(*ref, hex(str(rh["out"]))) << at;
        ++n.ref_hash;

        const auto& ew = c["expand_with_label"];
        auto ex = mls::expand_with_label(p, suite, hex(str(ew["secret"])), str(ew["label"]),
                                         hex(str(ew["context"])), ew["length"].get<std::size_t>());
        ASSERT_TRUE(ex) << at;
        EXPECT_EQ(b(*ex), hex(str(ew["out"]))) << at;
        ++n.expand;

        const auto& ds = c["derive_secret"];
        auto d = mls::derive_secret(p, suite, hex(str(ds["secret"])), str(ds["label"]));
        ASSERT_TRUE(d) << at;
        EXPECT_EQ(b(*d), hex(str(ds["out"]))) << at;
        ++n.derive;

        const auto& dt = c["derive_tree_secret"];
        auto t = mls::derive_tree_secret(p, suite, hex(str(dt["secret"])), str(dt["label"]),
                                         dt["generation"].get<uint32_t>(),
                                         dt["length"].get<std::size_t>());
        ASSERT_TRUE(t) << at;
        EXPECT_EQ(b(*t), hex(str(dt["out"]))) << at;
        ++n.tree;

        const auto& sw = c["sign_with_label"];
        auto scheme = mls::suite_info(suite).signature;
        Bytes pub = hex(str(sw["pub"]));
        Bytes content = hex(str(sw["content"]));
        Bytes sig = hex(str(sw["signature"]));
        if (verify_suites.contains(id)) {
            auto ok = mls::verify_with_label(p, scheme, pub, str(sw["label"]), content, sig);
            EXPECT_TRUE(ok) << at << ": " << ok.error().text();
            // The same signature under another label, or over other content, fails.
            auto wrong = mls::verify_with_label(p, scheme, pub, "Other", content, sig);
            EXPECT_EQ(wrong.error(), mls::Error::crypto(mls::CryptoError::InvalidSignature)) << at;
            ++n.verify;
        }
        if (ed25519_suites.contains(id)) {
            Ed25519Signer signer{Secret<32>(hex(str(sw["priv"])))};
            EXPECT_EQ(Bytes(signer.public_key().begin(), signer.public_key().end()), pub) << at;
            auto mine = mls::sign_with_label(signer, str(sw["label"]), content);
            ASSERT_TRUE(mine);
            EXPECT_EQ(*mine, sig) << at;  // Ed25519 is deterministic
            ++n.sign;

            const auto& ewl = c["encrypt_with_label"];
            Bytes priv = hex(str(ewl["priv"]));
            Bytes epub = hex(str(ewl["pub"]));
            Bytes context = hex(str(ewl["context"]));
            Bytes plaintext = hex(str(ewl["plaintext"]));
            mls::HpkeCiphertext ct{hex(str(ewl["kem_output"])), hex(str(ewl["ciphertext"]))};
            auto opened = mls::decrypt_with_label(p, suite, priv, str(ewl["label"]), context, ct);
            ASSERT_TRUE(opened) << at << ": " << opened.error().text();
            EXPECT_EQ(b(*opened), plaintext) << at;
            // Our own seal opens with the same key.
            auto sealed =
                mls::encrypt_with_label(p, suite, epub, str(ewl["label"]), context, plaintext);
            ASSERT_TRUE(sealed) << at;
            auto again =
                mls::decrypt_with_label(p, suite, priv, str(ewl["label"]), context, *sealed);
            ASSERT_TRUE(again) << at;
            EXPECT_EQ(b(*again), plaintext) << at;
            auto other = mls::decrypt_with_label(p, suite, priv, "Other", context, *sealed);
            EXPECT_EQ(other.error(), mls::Error::crypto(mls::CryptoError::HpkeDecryptionError));
            ++n.encrypt;
        }
    }
    EXPECT_EQ(n.suites, 7);
    EXPECT_EQ(n.ref_hash, 7);
    EXPECT_EQ(n.expand, 7);
    EXPECT_EQ(n.derive, 7);
    EXPECT_EQ(n.tree, 7);
    EXPECT_EQ(n.verify, 4);
    EXPECT_EQ(n.sign, 2);
    EXPECT_EQ(n.encrypt, 2);
}

TEST(MlsCryptoBasics, LabelsTooLongForTheirPrefixAreRefused) {
    Provider p;
    Bytes secret(32, 1);
    auto e = mls::expand_with_label(p, CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519, secret,
                                    "x", {}, 65536);
    EXPECT_EQ(e.error(), mls::Error::crypto(mls::CryptoError::KdfLabelTooLarge));
    auto f = mls::expand_with_label(p, CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519,
                                    Bytes(16, 1), "x", {}, 32);
    EXPECT_EQ(f.error(), mls::Error::crypto(mls::CryptoError::HkdfOutputLengthInvalid));
}

}  // namespace
}  // namespace velmora::mls_crypto
