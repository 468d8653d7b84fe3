// The message-protection and Welcome vector files, in suite 1 (the suite groups run).
#include <gtest/gtest.h>

#include "mls_crypto/provider.h"
#include "platform/mls/group.h"
#include "platform/mls/protection.h"
#include "testing/testdata.h"

namespace velmora::mls {
namespace {

using velmora::testing::hex;

Bytes h(const nlohmann::json& j) {
    return hex(j.get<std::string>());
}

constexpr CipherSuite kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;

template <class T>
T body_of(const Bytes& bytes) {
    auto m = decode<MlsMessage>(bytes);
    EXPECT_TRUE(m) << m.error().text();
    return std::get<T>(m->body);
}

mls_crypto::Ed25519Signer signer_from(const Bytes& priv) {
    return mls_crypto::Ed25519Signer(Secret<32>(ByteView(priv.data(), 32)));
}

TEST(MlsGroupVectors, MessageProtection) {
    auto cases = velmora::testing::read_json("mls/message-protection.json");
    mls_crypto::Provider p;
    int run = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        ++run;
        GroupContext ctx;
        ctx.cipher_suite = kSuite;
        ctx.group_id = h(c["group_id"]);
        ctx.epoch = c["epoch"].get<uint64_t>();
        ctx.tree_hash = h(c["tree_hash"]);
        ctx.confirmed_transcript_hash = h(c["confirmed_transcript_hash"]);
        const Bytes sig_pub = h(c["signature_pub"]);
        const Bytes sender_data = h(c["sender_data_secret"]);
        const Bytes membership = h(c["membership_key"]);
        const Bytes encryption = h(c["encryption_secret"]);
        auto signer = signer_from(h(c["signature_priv"]));
        auto fresh_tree = [&] { return SecretTree(kSuite, 2, to_secure(encryption)); };

        auto open_private = [&](const PrivateMessage& pm, SecretTree& tree) {
            auto opened = decrypt_private(p, kSuite, tree, sender_data, pm);
            EXPECT_TRUE(opened) << opened.error().text();
            EXPECT_TRUE(verify_framed_content(p, kSuite, sig_pub, opened->content, ctx));
            return opened->content.content.content;
        };
        auto open_public = [&](const PublicMessage& pm) {
            EXPECT_TRUE(verify_membership_tag(p, kSuite, membership, pm, ctx));
            AuthenticatedContent ac{WireFormat::PublicMessage, pm.content, pm.signature,
                                    pm.confirmation_tag};
            EXPECT_TRUE(verify_framed_content(p, kSuite, sig_pub, ac, ctx));
            return pm.content.content;
        };

        using Content = decltype(FramedContent::content);
        const Content proposal{*decode<Proposal>(h(c["proposal"]))};
        const Content commit{*decode<Commit>(h(c["commit"]))};
        const Content application{ApplicationData{h(c["application"])}};
        struct Item {
            const char* name;
            const Content& content;
            bool has_public;
        };
        const Item items[] = {{"proposal", proposal, true},
                              {"commit", commit, true},
                              {"application", application, false}};
        for (const auto& item : items) {
            SCOPED_TRACE(item.name);
            // Unprotect the given messages. Framing opens handshake private messages; only a
            // group's policy refuses them.
            SecretTree tree = fresh_tree();
            auto priv = body_of<PrivateMessage>(h(c[std::string(item.name) + "_priv"]));
            EXPECT_EQ(open_private(priv, tree), item.content);
            if (item.has_public) {
                auto pub = body_of<PublicMessage>(h(c[std::string(item.name) + "_pub"]));
                EXPECT_EQ(open_public(pub), item.content);
            }

            // Protect and unprotect.
            AuthenticatedContent ac;
            ac.wire_format = WireFormat::PrivateMessage;
            ac.content.group_id = ctx.group_id;
            ac.content.epoch = ctx.epoch;
            ac.content.sender.value = MemberSender{1};
            ac.content.content = item.content;
            ac.signature = *sign_framed_content(signer, ac.wire_format, ac.content, ctx);
            if (ac.content.content_type() == ContentType::Commit)
                ac.confirmation_tag = Bytes(32, 7);
            SecretTree out = fresh_tree(), in = fresh_tree();
            auto sealed = encrypt_private(p, kSuite, out, sender_data, ac, 1, 0, Bytes{1, 2, 3, 4});
            ASSERT_TRUE(sealed) << sealed.error().text();
            EXPECT_EQ(open_private(*sealed, in), item.content);
            if (item.has_public) {
                ac.wire_format = WireFormat::PublicMessage;
                ac.signature = *sign_framed_content(signer, ac.wire_format, ac.content, ctx);
                auto pm = to_public_message(p, kSuite, membership, ac, ctx);
                ASSERT_TRUE(pm);
                auto bytes = encode(MlsMessage{kProtocolVersionMls10, *pm});
                EXPECT_EQ(open_public(body_of<PublicMessage>(*bytes)), item.content);
            }
        }
    }
    EXPECT_EQ(run, 1);
    EXPECT_EQ(cases.size(), 7u);
}

TEST(MlsGroupVectors, Welcome) {
    auto cases = velmora::testing::read_json("mls/welcome.json");
    mls_crypto::Provider p;
    int run = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        ++run;
        auto kp = body_of<KeyPackage>(h(c["key_package"]));
        auto welcome = WelcomeMessage::decode(h(c["welcome"]));
        ASSERT_TRUE(welcome) << welcome.error().text();
        auto ref = key_package_ref(p, kp);
        ASSERT_TRUE(ref);
        auto refs = welcome->new_member_refs();
        auto at = std::find(refs.begin(), refs.end(), *ref);
        ASSERT_NE(at, refs.end());
        const auto& secrets =
            welcome->welcome().secrets[static_cast<std::size_t>(at - refs.begin())];
        const Bytes& sealed_info = welcome->welcome().encrypted_group_info;
        auto gs = decrypt_group_secrets(p, kSuite, h(c["init_priv"]), secrets, sealed_info);
        ASSERT_TRUE(gs) << gs.error().text();
        auto gi = decrypt_group_info(p, kSuite, gs->joiner_secret, sealed_info);
        ASSERT_TRUE(gi) << gi.error().text();
        EXPECT_TRUE(verify_group_info(p, kSuite, h(c["signer_pub"]), *gi));
        EXPECT_TRUE(check_group_info_confirmation(p, kSuite, gs->joiner_secret, *gi));

        // A flipped bit in the signature or the tag is caught.
        GroupInfo bad = *gi;
        bad.signature[0] ^= 1;
        EXPECT_TRUE(verify_group_info(p, kSuite, h(c["signer_pub"]), bad)
                        .error()
                        .is(WelcomeError::GroupInfoSignature));
        bad = *gi;
        bad.confirmation_tag[0] ^= 1;
        EXPECT_TRUE(check_group_info_confirmation(p, kSuite, gs->joiner_secret, bad)
                        .error()
                        .is(WelcomeError::ConfirmationTag));
    }
    EXPECT_EQ(run, 1);
    EXPECT_EQ(cases.size(), 7u);
}

// A passive client joining from a Welcome (the file's cases have no epochs after the join). The
// engine takes no PSKs, so the cases whose Welcome names one are refused with that error.
TEST(MlsGroupVectors, PassiveClientWelcome) {
    auto cases = velmora::testing::read_json("mls/passive-client-welcome.json");
    mls_crypto::Provider p;
    int run = 0, joined = 0, refused = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        ++run;
        ASSERT_TRUE(c["epochs"].empty());
        KeyPackageBundle bundle;
        bundle.key_package = body_of<KeyPackage>(h(c["key_package"]));
        bundle.init_private_key = to_secure(h(c["init_priv"]));
        bundle.encryption_private_key = to_secure(h(c["encryption_priv"]));
        MemoryStorage storage;
        ASSERT_TRUE(store_key_package(p, storage, bundle));
        std::optional<RatchetTree> tree;
        if (!c["ratchet_tree"].is_null()) tree = *decode<RatchetTree>(h(c["ratchet_tree"]));
        auto welcome = WelcomeMessage::decode(h(c["welcome"]));
        ASSERT_TRUE(welcome) << welcome.error().text();
        Storage* const storages[] = {&storage};
        auto staged =
            StagedWelcome::stage(p, storages, *welcome, {}, tree ? &*tree : nullptr, 1'700'000'000);
        if (!c["external_psks"].empty()) {
            ASSERT_FALSE(staged);
            EXPECT_TRUE(staged.error().is(WelcomeError::PskPresent)) << staged.error().text();
            ++refused;
            continue;
        }
        ASSERT_TRUE(staged) << staged.error().text();
        auto group = std::move(*staged).into_group(storages);
        ASSERT_TRUE(group) << group.error().text();
        const auto& auth = group->epoch_authenticator();
        EXPECT_EQ(Bytes(auth.begin(), auth.end()), h(c["initial_epoch_authenticator"]));
        ++joined;
    }
    EXPECT_EQ(run, 8);
    EXPECT_EQ(joined, 4);
    EXPECT_EQ(refused, 4);
    EXPECT_EQ(cases.size(), 56u);
}

}  // namespace
}  // namespace velmora::mls
