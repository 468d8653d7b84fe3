// The message-protection and Welcome vector files, in suite 1 (the suite groups run).
#include <gtest/gtest.h>

#include "base/try.h"
#include "mls_crypto/provider.h"
#include "platform/mls/group.h"
#include "platform/mls/protection.h"
#include "platform/mls/public_group.h"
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

// A passive client: its KeyPackage and the case's external PSKs in a fresh storage, then the
// join from the case's Welcome at a time inside the lifetimes of the file's leaves (the Welcome
// and random files: March 2023 to March 2024; the commit file's tree: around mid-2024).
constexpr uint64_t kVectorNow = 1'700'000'000;
constexpr uint64_t kCommitVectorNow = 1'720'000'000;

struct PassiveClient {
    MemoryStorage storage;
    std::optional<Group> group;
};

Result<void> join_passive(mls_crypto::Provider& p, const nlohmann::json& c, PassiveClient& client,
                          uint64_t now = kVectorNow) {
    KeyPackageBundle bundle;
    bundle.key_package = body_of<KeyPackage>(h(c["key_package"]));
    bundle.init_private_key = to_secure(h(c["init_priv"]));
    bundle.encryption_private_key = to_secure(h(c["encryption_priv"]));
    VELMORA_TRY_VOID(store_key_package(p, client.storage, bundle));
    for (const auto& psk : c["external_psks"])
        VELMORA_TRY_VOID(store_external_psk(client.storage, h(psk["psk_id"]), h(psk["psk"])));
    std::optional<RatchetTree> tree;
    if (!c["ratchet_tree"].is_null()) tree = *decode<RatchetTree>(h(c["ratchet_tree"]));
    VELMORA_TRY(welcome, WelcomeMessage::decode(h(c["welcome"])));
    Storage* const storages[] = {&client.storage};
    VELMORA_TRY(staged,
                StagedWelcome::stage(p, storages, *welcome, {}, tree ? &*tree : nullptr, now));
    VELMORA_TRY(group, std::move(*staged).into_group(storages));
    client.group = std::move(*group);
    return {};
}

Bytes authenticator(const Group& g) {
    const auto& auth = g.epoch_authenticator();
    return Bytes(auth.begin(), auth.end());
}

// One epoch of a passive client: its proposals queued by reference, then the commit merged.
Result<void> follow_epoch(mls_crypto::Provider& p, PassiveClient& client, const nlohmann::json& e,
                          uint64_t now = kVectorNow) {
    Group& g = *client.group;
    for (const auto& prop : e["proposals"]) {
        VELMORA_TRY(got, g.process_message(p, client.storage, h(prop), now));
        const auto* queued = std::get_if<QueuedProposal>(&*got);
        if (!queued) return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
        VELMORA_TRY_VOID(g.queue_proposal(client.storage, *queued));
    }
    VELMORA_TRY(got, g.process_message(p, client.storage, h(e["commit"]), now));
    const auto* staged = std::get_if<StagedCommit>(&*got);
    if (!staged) return std::unexpected(Error::framing(FramingError::UnsupportedWireFormat));
    return g.merge_staged_commit(client.storage, *staged);
}

// The file's Welcomes carry no epochs after the join; those naming an external PSK join with
// the PSK from the "Psk" record.
TEST(MlsGroupVectors, PassiveClientWelcome) {
    auto cases = velmora::testing::read_json("mls/passive-client-welcome.json");
    mls_crypto::Provider p;
    int run = 0, with_psk = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        SCOPED_TRACE(run);
        ++run;
        ASSERT_TRUE(c["epochs"].empty());
        if (!c["external_psks"].empty()) ++with_psk;
        PassiveClient client;
        auto joined = join_passive(p, c, client);
        ASSERT_TRUE(joined) << joined.error().text();
        EXPECT_EQ(authenticator(*client.group), h(c["initial_epoch_authenticator"]));
    }
    EXPECT_EQ(run, 8);
    EXPECT_EQ(with_psk, 4);
    EXPECT_EQ(cases.size(), 56u);
}

// Without the PSK record, a Welcome naming an external PSK is refused as such.
TEST(MlsGroupVectors, PassiveClientWelcomeWithoutPsk) {
    auto cases = velmora::testing::read_json("mls/passive-client-welcome.json");
    mls_crypto::Provider p;
    int refused = 0;
    for (auto c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite ||
            c["external_psks"].empty())
            continue;
        c["external_psks"] = nlohmann::json::array();
        PassiveClient client;
        auto joined = join_passive(p, c, client);
        ASSERT_FALSE(joined);
        EXPECT_TRUE(joined.error().is(WelcomeError::PskPresent)) << joined.error().text();
        ++refused;
    }
    EXPECT_EQ(refused, 4);
}

// Suite 1's thirteen cases: an inline Add (0) and Remove (1); an Add (6) and a Remove (8) by
// reference; PreSharedKeys inline and by reference (2, 3, 9, 10); GroupContextExtensions (4,
// 11); an Update by reference (7); mixes (5, 12). Every case reaches every epoch
// authenticator, and an observer built from the client's tree and a GroupInfo the client signs
// follows to the same public state.
TEST(MlsGroupVectors, PassiveClientHandlingCommit) {
    auto cases = velmora::testing::read_json("mls/passive-client-handling-commit.json");
    mls_crypto::Provider p;
    int run = 0, by_reference = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        SCOPED_TRACE(run);
        ++run;
        PassiveClient client;
        auto joined = join_passive(p, c, client, kCommitVectorNow);
        ASSERT_TRUE(joined) << joined.error().text();
        EXPECT_EQ(authenticator(*client.group), h(c["initial_epoch_authenticator"]));
        auto signer = signer_from(h(c["signature_priv"]));
        auto gi = client.group->export_group_info(p, signer, false);
        ASSERT_TRUE(gi) << gi.error().text();
        auto observer = PublicGroup::from_group_info(
            p, client.group->tree().export_tree(), std::get<GroupInfo>(gi->body), kCommitVectorNow);
        ASSERT_TRUE(observer) << observer.error().text();
        MemoryStorage observer_storage;
        for (const auto& e : c["epochs"]) {
            for (const auto& prop : e["proposals"]) {
                auto seen = observer->process_message(p, h(prop), kCommitVectorNow);
                ASSERT_TRUE(seen) << seen.error().text();
                observer->queue_proposal(std::get<QueuedProposal>(*seen));
                ++by_reference;
            }
            auto seen = observer->process_message(p, h(e["commit"]), kCommitVectorNow);
            ASSERT_TRUE(seen) << seen.error().text();
            ASSERT_TRUE(
                observer->merge_staged_commit(observer_storage, std::get<StagedCommit>(*seen)));

            auto step = follow_epoch(p, client, e, kCommitVectorNow);
            ASSERT_TRUE(step) << step.error().text();
            EXPECT_EQ(authenticator(*client.group), h(e["epoch_authenticator"]));
            EXPECT_EQ(observer->context(), client.group->context());
            EXPECT_EQ(observer->tree(), client.group->tree());
            EXPECT_EQ(observer->interim_transcript_hash(), client.group->interim_transcript_hash());
        }
    }
    EXPECT_EQ(run, 13);
    EXPECT_EQ(by_reference, 12);
    EXPECT_EQ(cases.size(), 91u);
}

// A PreSharedKey proposal whose external PSK the storage no longer holds is refused as such.
TEST(MlsGroupVectors, PassiveClientCommitWithoutPsk) {
    auto cases = velmora::testing::read_json("mls/passive-client-handling-commit.json");
    mls_crypto::Provider p;
    const nlohmann::json* psk_case = nullptr;
    int index = -1;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        if (++index == 2) psk_case = &c;
    }
    ASSERT_TRUE(psk_case);
    const auto& c = *psk_case;
    PassiveClient client;
    ASSERT_TRUE(join_passive(p, c, client, kCommitVectorNow));
    PreSharedKeyId id;
    id.psk = ExternalPsk{h(c["external_psks"][0]["psk_id"])};
    ASSERT_TRUE(client.storage.remove(RecordKind::Psk, PskKey{id}));
    ASSERT_TRUE(follow_epoch(p, client, c["epochs"][0], kCommitVectorNow));
    const auto before = client.storage.records();
    auto step = follow_epoch(p, client, c["epochs"][1], kCommitVectorNow);
    ASSERT_FALSE(step);
    EXPECT_TRUE(step.error().is(ProposalError::Psk)) << step.error().text();
    EXPECT_EQ(client.storage.records(), before);
}

TEST(MlsGroupVectors, PassiveClientRandom) {
    auto cases = velmora::testing::read_json("mls/passive-client-random.json");
    mls_crypto::Provider p;
    int run = 0;
    for (const auto& c : cases) {
        if (static_cast<CipherSuite>(c["cipher_suite"].get<int>()) != kSuite) continue;
        ++run;
        PassiveClient client;
        auto joined = join_passive(p, c, client);
        ASSERT_TRUE(joined) << joined.error().text();
        EXPECT_EQ(authenticator(*client.group), h(c["initial_epoch_authenticator"]));
        auto signer = signer_from(h(c["signature_priv"]));
        auto gi = client.group->export_group_info(p, signer, false);
        ASSERT_TRUE(gi) << gi.error().text();
        auto observer = PublicGroup::from_group_info(p, client.group->tree().export_tree(),
                                                     std::get<GroupInfo>(gi->body), kVectorNow);
        ASSERT_TRUE(observer) << observer.error().text();
        MemoryStorage observer_storage;
        int epochs = 0, by_reference = 0, with_path = 0;
        for (const auto& e : c["epochs"]) {
            SCOPED_TRACE(epochs);
            if (!e["proposals"].empty() && by_reference == 0) {
                // Unqueued, the references are missing at the member and at the observer.
                Group& g = *client.group;
                auto got = g.process_message(p, client.storage, h(e["commit"]), kVectorNow);
                ASSERT_FALSE(got);
                EXPECT_TRUE(got.error().is(ProposalError::MissingReference)) << got.error().text();
                auto seen = observer->process_message(p, h(e["commit"]), kVectorNow);
                ASSERT_FALSE(seen);
                EXPECT_TRUE(seen.error().is(ProposalError::MissingReference));
            }
            for (const auto& prop : e["proposals"]) {
                auto seen = observer->process_message(p, h(prop), kVectorNow);
                ASSERT_TRUE(seen) << seen.error().text();
                observer->queue_proposal(std::get<QueuedProposal>(*seen));
            }
            auto seen = observer->process_message(p, h(e["commit"]), kVectorNow);
            ASSERT_TRUE(seen) << seen.error().text();
            const auto& staged = std::get<StagedCommit>(*seen);
            if (staged.path_leaf) ++with_path;
            ASSERT_TRUE(observer->merge_staged_commit(observer_storage, staged));

            if (!e["proposals"].empty() && by_reference == 0) {
                // The queue survives a reload and empties with the epoch.
                for (const auto& prop : e["proposals"]) {
                    const std::size_t before = client.group->queued_proposals().size();
                    auto got =
                        client.group->process_message(p, client.storage, h(prop), kVectorNow);
                    ASSERT_TRUE(got) << got.error().text();
                    EXPECT_EQ(client.group->queued_proposals().size(), before);  // not queued
                    ASSERT_TRUE(client.group->queue_proposal(client.storage,
                                                             std::get<QueuedProposal>(*got)));
                }
                const auto queued = client.group->queued_proposals();
                auto reloaded = Group::load(p, client.storage, client.group->group_id());
                ASSERT_TRUE(reloaded && *reloaded);
                client.group = std::move(**reloaded);
                ASSERT_EQ(client.group->queued_proposals().size(), queued.size());
                for (std::size_t i = 0; i < queued.size(); ++i) {
                    EXPECT_EQ(client.group->queued_proposals()[i].reference, queued[i].reference);
                    EXPECT_EQ(client.group->queued_proposals()[i].proposal, queued[i].proposal);
                }
                auto got =
                    client.group->process_message(p, client.storage, h(e["commit"]), kVectorNow);
                ASSERT_TRUE(got) << got.error().text();
                ASSERT_TRUE(client.group->merge_staged_commit(client.storage,
                                                              std::get<StagedCommit>(*got)));
                EXPECT_TRUE(client.group->queued_proposals().empty());
                auto refs = client.storage.read_list(RecordKind::ProposalQueueRefs,
                                                     GroupKey{client.group->group_id()});
                ASSERT_TRUE(refs);
                EXPECT_TRUE(refs->empty());
                EXPECT_EQ(client.storage
                              .read(RecordKind::QueuedProposal,
                                    GroupProposalKey{client.group->group_id(), queued[0].reference})
                              .value(),
                          std::nullopt);
            } else {
                auto step = follow_epoch(p, client, e);
                ASSERT_TRUE(step) << step.error().text();
            }
            ASSERT_EQ(authenticator(*client.group), h(e["epoch_authenticator"]));
            ASSERT_EQ(observer->context(), client.group->context());
            ASSERT_EQ(observer->interim_transcript_hash(), client.group->interim_transcript_hash());
            by_reference += static_cast<int>(e["proposals"].size());
            ++epochs;
        }
        EXPECT_EQ(epochs, 200);
        EXPECT_EQ(by_reference, 1542);
        EXPECT_EQ(with_path, 100);
        EXPECT_EQ(observer->tree(), client.group->tree());
        EXPECT_EQ(observer->confirmation_tag(), client.group->confirmation_tag());
        EXPECT_TRUE(client.group->queued_proposals().empty());
    }
    EXPECT_EQ(run, 1);
}

}  // namespace
}  // namespace velmora::mls
