// The key schedule, the PSK secret and the transcript hashes against the public vector files,
// over every suite where the provider has what a file needs.
#include "platform/mls/key_schedule.h"

#include <gtest/gtest.h>

#include "mls_crypto/provider.h"
#include "platform/mls/psk.h"
#include "platform/mls/transcript.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using velmora::testing::hex;

Bytes b(const SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}
Bytes h(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}
SecretBytes sh(const nlohmann::json& j) {
    Bytes v = h(j);
    return SecretBytes(v.begin(), v.end());
}

TEST(MlsKeySchedule, VectorFile) {
    auto cases = velmora::testing::read_json("mls/key-schedule.json");
    mls_crypto::Provider p;
    int epochs = 0, external = 0;
    for (const auto& c : cases) {
        auto suite = static_cast<CipherSuite>(c["cipher_suite"].get<int>());
        const bool x25519 = suite_info(suite).hpke.kem == kHpkeKemX25519;
        Bytes group_id = h(c["group_id"]);
        SecretBytes init = sh(c["initial_init_secret"]);
        uint64_t epoch = 0;
        for (const auto& e : c["epochs"]) {
            std::string at = "suite " + std::to_string(static_cast<int>(suite)) + " epoch " +
                             std::to_string(epoch);
            GroupContext ctx;
            ctx.cipher_suite = suite;
            ctx.group_id = group_id;
            ctx.epoch = epoch;
            ctx.tree_hash = h(e["tree_hash"]);
            ctx.confirmed_transcript_hash = h(e["confirmed_transcript_hash"]);
            ASSERT_EQ(*encode(ctx), h(e["group_context"])) << at;

            auto ks =
                key_schedule(p, suite, view(init), h(e["commit_secret"]), h(e["psk_secret"]), ctx);
            ASSERT_TRUE(ks) << at;
            EXPECT_EQ(b(ks->joiner_secret), h(e["joiner_secret"])) << at;
            EXPECT_EQ(b(ks->welcome_secret), h(e["welcome_secret"])) << at;
            auto welcome = welcome_secret(p, suite, view(ks->joiner_secret), h(e["psk_secret"]));
            EXPECT_EQ(b(*welcome), h(e["welcome_secret"])) << at;
            const EpochSecrets& s = ks->epoch;
            EXPECT_EQ(b(s.sender_data_secret), h(e["sender_data_secret"])) << at;
            EXPECT_EQ(b(s.encryption_secret), h(e["encryption_secret"])) << at;
            EXPECT_EQ(b(s.exporter_secret), h(e["exporter_secret"])) << at;
            EXPECT_EQ(b(s.external_secret), h(e["external_secret"])) << at;
            EXPECT_EQ(b(s.confirmation_key), h(e["confirmation_key"])) << at;
            EXPECT_EQ(b(s.membership_key), h(e["membership_key"])) << at;
            EXPECT_EQ(b(s.resumption_psk), h(e["resumption_psk"])) << at;
            EXPECT_EQ(b(s.epoch_authenticator), h(e["epoch_authenticator"])) << at;
            EXPECT_EQ(b(s.init_secret), h(e["init_secret"])) << at;

            const auto& ex = e["exporter"];
            // The file's exporter label is the text as written (hex digits), not decoded.
            std::string label = ex["label"].get<std::string>();
            auto exported = mls_exporter(p, suite, view(s.exporter_secret), label, h(ex["context"]),
                                         ex["length"].get<std::size_t>());
            ASSERT_TRUE(exported) << at;
            EXPECT_EQ(b(*exported), h(ex["secret"])) << at;

            if (x25519) {
                auto pair = external_key_pair(p, suite, view(s.external_secret));
                ASSERT_TRUE(pair) << at;
                EXPECT_EQ(pair->public_key, h(e["external_pub"])) << at;
                ++external;
            }
            init = s.init_secret;
            ++epoch;
            ++epochs;
        }
    }
    EXPECT_EQ(epochs, 35);    // 7 suites of 5 epochs
    EXPECT_EQ(external, 10);  // the X25519 suites
}

TEST(MlsKeySchedule, JoinerPathGivesTheMembersSchedule) {
    mls_crypto::Provider p;
    const auto suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    GroupContext ctx;
    ctx.group_id = Bytes{1, 2, 3};
    ctx.epoch = 7;
    SecretBytes init(32, 0x11), commit(32, 0x22), psk = zero_secret(suite);
    auto member = key_schedule(p, suite, view(init), view(commit), view(psk), ctx);
    ASSERT_TRUE(member);
    auto joiner = key_schedule_from_joiner(p, suite, view(member->joiner_secret), view(psk), ctx);
    ASSERT_TRUE(joiner);
    EXPECT_EQ(joiner->epoch_secret, member->epoch_secret);
    EXPECT_EQ(joiner->epoch.init_secret, member->epoch.init_secret);
    // Another context is another epoch.
    ctx.epoch = 8;
    auto other = key_schedule(p, suite, view(init), view(commit), view(psk), ctx);
    EXPECT_NE(other->epoch_secret, member->epoch_secret);
}

TEST(MlsPskSecret, VectorFile) {
    auto cases = velmora::testing::read_json("mls/psk_secret.json");
    mls_crypto::Provider p;
    int n = 0;
    std::vector<int> per_count(11, 0);
    for (const auto& c : cases) {
        auto suite = static_cast<CipherSuite>(c["cipher_suite"].get<int>());
        std::vector<PskWithSecret> psks;
        for (const auto& k : c["psks"]) {
            PskWithSecret item;
            item.id.psk = ExternalPsk{h(k["psk_id"])};
            item.id.psk_nonce = h(k["psk_nonce"]);
            item.psk = sh(k["psk"]);
            psks.push_back(std::move(item));
        }
        auto secret = psk_secret(p, suite, psks);
        ASSERT_TRUE(secret);
        EXPECT_EQ(b(*secret), h(c["psk_secret"])) << "case " << n;
        ASSERT_LT(psks.size(), per_count.size());
        ++per_count[psks.size()];
        ++n;
    }
    EXPECT_EQ(n, 77);
    for (int k : per_count) EXPECT_EQ(k, 7);  // 0 to 10 PSKs, once per suite
}

TEST(MlsTranscript, VectorFile) {
    auto cases = velmora::testing::read_json("mls/transcript-hashes.json");
    mls_crypto::Provider p;
    int n = 0;
    for (const auto& c : cases) {
        auto suite = static_cast<CipherSuite>(c["cipher_suite"].get<int>());
        auto inputs = transcript_inputs(h(c["authenticated_content"]));
        ASSERT_TRUE(inputs) << inputs.error().text();
        auto confirmed = confirmed_transcript_hash(p, suite, h(c["interim_transcript_hash_before"]),
                                                   inputs->confirmed_input);
        EXPECT_EQ(*confirmed, h(c["confirmed_transcript_hash_after"]));
        auto interim = interim_transcript_hash(p, suite, *confirmed, inputs->confirmation_tag);
        EXPECT_EQ(*interim, h(c["interim_transcript_hash_after"]));
        EXPECT_TRUE(verify_confirmation_tag(p, suite, h(c["confirmation_key"]), *confirmed,
                                            inputs->confirmation_tag));
        Bytes bad = inputs->confirmation_tag;
        bad[0] ^= 1;
        EXPECT_FALSE(verify_confirmation_tag(p, suite, h(c["confirmation_key"]), *confirmed, bad));
        ++n;
    }
    EXPECT_EQ(n, 7);
}

TEST(MlsTranscript, StepAfterParentMatchesTheTwoHashes) {
    mls_crypto::Provider p;
    const auto suite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
    Bytes parent_confirmed(32, 0xAB), tag(32, 0xCD), input{1, 2, 3, 4};
    auto interim = interim_transcript_hash(p, suite, parent_confirmed, tag);
    // The interim input is the tag behind its one-byte size prefix 0x20.
    Bytes manual = parent_confirmed;
    manual.push_back(0x20);
    manual.insert(manual.end(), tag.begin(), tag.end());
    EXPECT_EQ(*interim, p.hash(HashType::Sha256, manual));
    auto after = transcript_hash_after(p, suite, parent_confirmed, tag, input);
    EXPECT_EQ(*after, *confirmed_transcript_hash(p, suite, *interim, input));
    // With no parent (the first commit) the confirmed hash input is empty.
    auto first = transcript_hash_after(p, suite, {}, tag, input);
    EXPECT_TRUE(first);
}

TEST(MlsTranscript, RefusesWhatIsNotACommit) {
    auto cases = velmora::testing::read_json("mls/transcript-hashes.json");
    Bytes good = h(cases[0]["authenticated_content"]);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, good.size() / 2, good.size() - 1})
        EXPECT_FALSE(transcript_inputs(ByteView(good).first(cut))) << cut;
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_TRUE(transcript_inputs(longer).error().is(DecodeError::TrailingBytes));
    Bytes wire = good;
    wire[1] = 9;  // wire format 9
    EXPECT_TRUE(transcript_inputs(wire).error().is(DecodeError::UnknownWireFormat));
}

}  // namespace
}  // namespace velmora::mls
