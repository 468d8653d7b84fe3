// Several real members of one group: creating, adding with Welcomes, committing, removing,
// updating, new signers, application messages both ways, and what each step stores.
#include "platform/mls/group.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <functional>
#include <map>
#include <memory>

#include "mls_crypto/provider.h"
#include "platform/mls/group_state.h"
#include "platform/mls/public_group.h"
#include "platform/mls/tree_math.h"

namespace velmora::mls {
namespace {

constexpr CipherSuite kSuite = CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519;
constexpr uint64_t kNow = 1'700'000'000;
constexpr uint16_t kGroupStateExtension = 0xF0A2;

// An observer's provider: it has no generator, since nothing it does draws randomness.
mls_crypto::Provider& Provider() {
    static mls_crypto::Provider p;
    return p;
}

Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Secret<32> seed(uint8_t tag, uint8_t salt = 0) {
    std::array<uint8_t, 32> a{};
    a.fill(tag);
    a[0] = salt;
    return Secret<32>(a);
}

Capabilities caps() {
    Capabilities c;
    c.cipher_suites = {1};
    c.credentials = {kCredentialTypeBasic};
    return c;
}

Credential credential(std::string_view name) {
    return Credential{BasicCredential{bytes_of(name)}};
}

Lifetime forever() {
    return {0, UINT64_MAX};
}

struct Member {
    Member(std::string n, uint8_t tag, uint8_t salt)
        : name(std::move(n)),
          gen(std::make_unique<mls_crypto::Provider>(seed(tag, salt))),
          nogen(std::make_unique<mls_crypto::Provider>()),
          signer(std::make_unique<mls_crypto::Ed25519Signer>(seed(tag + 100, salt))) {}

    std::string name;
    std::unique_ptr<mls_crypto::Provider> gen;    // draws for this member's own output
    std::unique_ptr<mls_crypto::Provider> nogen;  // processing, merging and joining draw nothing
    std::unique_ptr<mls_crypto::Ed25519Signer> signer;
    MemoryStorage storage;
    std::optional<Group> group;

    Group& g() { return *group; }

    KeyPackage key_package() {
        KeyPackageParams params;
        params.credential = credential(name);
        params.capabilities = caps();
        params.lifetime = forever();
        auto bundle = build_key_package(*gen, *signer, params);
        EXPECT_TRUE(bundle) << bundle.error().text();
        EXPECT_TRUE(store_key_package(*gen, storage, *bundle));
        return bundle->key_package;
    }

    void create(Bytes group_id) {
        GroupCreateParams params;
        params.group_id = std::move(group_id);
        params.credential = credential(name);
        params.capabilities = caps();
        params.lifetime = forever();
        auto g = Group::create(*gen, storage, *signer, params);
        ASSERT_TRUE(g) << g.error().text();
        group = std::move(*g);
    }

    void join(const MlsMessage& welcome) {
        auto bytes = encode(welcome);
        auto decoded = WelcomeMessage::decode(*bytes);
        ASSERT_TRUE(decoded) << decoded.error().text();
        Storage* const storages[] = {&storage};
        auto staged = StagedWelcome::stage(*nogen, storages, *decoded, JoinConfig{}, nullptr, kNow);
        ASSERT_TRUE(staged) << staged.error().text();
        auto g = std::move(*staged).into_group(storages);
        ASSERT_TRUE(g) << g.error().text();
        group = std::move(*g);
    }

    // Builds, stages and merges an own commit.
    CommitOutput commit(const CommitBuilder& b, const NewSignerBundle* bundle = nullptr) {
        auto built = bundle ? g().build_commit(*gen, *signer, b, *bundle, kNow)
                            : g().build_commit(*gen, *signer, b, kNow);
        EXPECT_TRUE(built) << built.error().text();
        EXPECT_TRUE(g().stage_commit(storage, built->staged));
        EXPECT_TRUE(g().has_pending_commit());
        auto merged = g().merge_pending_commit(storage);
        EXPECT_TRUE(merged) << merged.error().text();
        return std::move(built->output);
    }

    Result<ProcessedMessage> process(const Bytes& bytes) {
        return g().process_message(*nogen, storage, bytes, kNow);
    }

    StagedCommit receive_commit(const MlsMessage& commit) {
        auto got = process(*encode(commit));
        EXPECT_TRUE(got) << name << ": " << got.error().text();
        auto staged = std::get<StagedCommit>(std::move(*got));
        auto merged = g().merge_staged_commit(storage, staged);
        EXPECT_TRUE(merged) << merged.error().text();
        return staged;
    }

    Bytes send(std::string_view text, std::string_view aad = "") {
        auto m = g().create_message(*gen, storage, *signer, bytes_of(aad), bytes_of(text));
        EXPECT_TRUE(m) << m.error().text();
        return *m;
    }

    ApplicationMessage open(const Bytes& m) {
        auto got = process(m);
        EXPECT_TRUE(got) << name << ": " << got.error().text();
        return std::get<ApplicationMessage>(*got);
    }
};

// ECDSA over P-256 through OpenSSL, for the suite-2 KeyPackage (the provider only verifies).
class P256Signer final : public Signer {
  public:
    P256Signer() : key_(EVP_EC_gen("P-256")) {
        std::size_t len = 0;
        EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0, &len);
        pub_.resize(len);
        EVP_PKEY_get_octet_string_param(key_, OSSL_PKEY_PARAM_PUB_KEY, pub_.data(), len, &len);
    }
    P256Signer(const P256Signer&) = delete;
    P256Signer& operator=(const P256Signer&) = delete;
    ~P256Signer() override { EVP_PKEY_free(key_); }
    SignatureScheme scheme() const override { return SignatureScheme::EcdsaSecp256r1Sha256; }
    ByteView public_key() const override { return pub_; }
    Bytes sign(ByteView message) const override {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        std::size_t len = 0;
        Bytes sig;
        if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key_) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, message.data(), message.size()) == 1) {
            sig.resize(len);
            EVP_DigestSign(ctx, sig.data(), &len, message.data(), message.size());
            sig.resize(len);
        }
        EVP_MD_CTX_free(ctx);
        return sig;
    }

  private:
    EVP_PKEY* key_;
    Bytes pub_;
};

struct Snapshot {
    uint64_t epoch;
    Bytes exported;
    Bytes authenticator;
    Bytes tree_hash;
    Bytes interim;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(Member& m) {
    auto exported = m.g().export_secret(*m.nogen, kExportChannel, {}, 32);
    EXPECT_TRUE(exported);
    const auto& auth = m.g().epoch_authenticator();
    return {m.g().epoch(), Bytes(exported->begin(), exported->end()),
            Bytes(auth.begin(), auth.end()), m.g().context().tree_hash,
            m.g().interim_transcript_hash()};
}

void expect_agree(std::initializer_list<Member*> members) {
    const Snapshot first = snapshot(**members.begin());
    for (Member* m : members) EXPECT_EQ(snapshot(*m), first) << m->name;
    for (Member* m : members) {
        auto h = m->g().tree().tree_hash_from_scratch(*m->nogen);
        EXPECT_EQ(*h, first.tree_hash) << m->name;
    }
}

const Commit& commit_of(const MlsMessage& m) {
    return std::get<Commit>(std::get<PublicMessage>(m.body).content.content);
}

Bytes group_id() {
    return Bytes(32, 0x42);
}

// Everything the three-member story produced, for the determinism check.
struct Story {
    std::vector<Bytes> wire;
    std::vector<std::map<Bytes, Bytes>> records;
};

// A creates; Add-only commits bring in B, then C; messages both ways; B removes C with a path;
// A commits a forced update with a new signer, adding D, with 0xF0A2 in both GroupInfos and
// AAD; D joins from that Welcome (with a path secret).
Story three_members() {
    Story story;
    Member a("alice", 1, 0), b("bob", 2, 0), c("carol", 3, 0), d("dave", 4, 0);
    a.create(group_id());
    EXPECT_EQ(a.g().epoch(), 0u);
    EXPECT_EQ(a.g().group_id(), group_id());
    EXPECT_TRUE(a.g().context().extensions.empty());

    CommitBuilder add_b;
    add_b.add(b.key_package());
    auto out = a.commit(add_b);
    EXPECT_FALSE(commit_of(out.commit).path.has_value());
    EXPECT_TRUE(out.welcome.has_value());
    b.join(*out.welcome);
    EXPECT_EQ(b.g().own_leaf(), 1u);
    expect_agree({&a, &b});
    story.wire.push_back(*encode(out.commit));
    story.wire.push_back(*encode(*out.welcome));

    CommitBuilder add_c;
    add_c.add(c.key_package());
    out = a.commit(add_c);
    EXPECT_FALSE(commit_of(out.commit).path.has_value());
    auto staged = b.receive_commit(out.commit);
    EXPECT_EQ(staged.proposals.size(), 1u);
    EXPECT_EQ(staged.proposals[0].reference.size(), 32u);
    EXPECT_FALSE(staged.path_leaf.has_value());
    EXPECT_FALSE(staged.self_removed);
    EXPECT_EQ(staged.new_epoch, 2u);
    c.join(*out.welcome);
    expect_agree({&a, &b, &c});
    story.wire.push_back(*encode(out.commit));

    // Messages both ways.
    for (Member* from : {&a, &b, &c}) {
        Bytes m = from->send("hello from " + from->name, "aad-" + from->name);
        story.wire.push_back(m);
        for (Member* to : {&a, &b, &c}) {
            if (to == from) continue;
            auto got = to->open(m);
            EXPECT_EQ(got.data, bytes_of("hello from " + from->name));
            EXPECT_EQ(got.authenticated_data, bytes_of("aad-" + from->name));
            EXPECT_EQ(got.sender_leaf, from->g().own_leaf());
            EXPECT_EQ(got.credential, credential(from->name));
            EXPECT_EQ(got.epoch, 2u);
        }
    }

    // B removes C: the commit carries a path.
    CommitBuilder remove_c;
    remove_c.remove(c.g().own_leaf());
    out = b.commit(remove_c);
    EXPECT_TRUE(commit_of(out.commit).path.has_value());
    staged = a.receive_commit(out.commit);
    EXPECT_TRUE(staged.path_leaf.has_value());
    auto removed = c.receive_commit(out.commit);
    EXPECT_TRUE(removed.self_removed);
    EXPECT_FALSE(c.g().active());
    expect_agree({&a, &b});
    story.wire.push_back(*encode(out.commit));

    // A: a forced update under a new signer, adding D, extras in both GroupInfos, AAD.
    mls_crypto::Ed25519Signer new_signer(seed(201));
    NewSignerBundle bundle{credential("alice-2"), &new_signer};
    CommitBuilder update;
    update.add(d.key_package());
    update.force_self_update();
    update.authenticated_data(bytes_of("state-hash"));
    update.publication_group_info();
    EXPECT_TRUE(update.group_info_extensions({Extension{kGroupStateExtension, bytes_of("gs")}}));
    out = a.commit(update, &bundle);
    a.signer = std::make_unique<mls_crypto::Ed25519Signer>(seed(201));
    const auto& pm = std::get<PublicMessage>(out.commit.body);
    EXPECT_EQ(pm.content.authenticated_data, bytes_of("state-hash"));
    EXPECT_EQ(pm.confirmation_tag->size(), 32u);
    EXPECT_EQ(pm.membership_tag->size(), 32u);
    EXPECT_TRUE(commit_of(out.commit).path.has_value());
    staged = b.receive_commit(out.commit);
    EXPECT_EQ(staged.path_leaf->signature_key,
              Bytes(new_signer.public_key().begin(), new_signer.public_key().end()));
    EXPECT_EQ(staged.path_leaf->credential, credential("alice-2"));
    d.join(*out.welcome);
    expect_agree({&a, &b, &d});

    // The publication GroupInfo: tree, the extra, then external_pub; signed by the new key.
    const auto& info = std::get<GroupInfo>(out.group_info->body);
    EXPECT_EQ(info.extensions.size(), 3u);
    EXPECT_EQ(info.extensions[0].extension_type, kExtensionRatchetTree);
    EXPECT_EQ(info.extensions[1].extension_type, kGroupStateExtension);
    EXPECT_EQ(info.extensions[1].extension_data, bytes_of("gs"));
    EXPECT_EQ(info.extensions[2].extension_type, kExtensionExternalPub);
    EXPECT_TRUE(verify_group_info(*a.nogen, kSuite, new_signer.public_key(), info));
    EXPECT_FALSE(verify_group_info(*a.nogen, kSuite,
                                   mls_crypto::Ed25519Signer(seed(101)).public_key(), info));
    // The Welcome's GroupInfo as the joiner saw it: tree, then the extra.
    {
        Member probe("dave", 4, 0);  // same seeds: the same KeyPackage bytes
        probe.key_package();
        auto decoded = WelcomeMessage::decode(*encode(*out.welcome));
        Storage* const storages[] = {&probe.storage};
        auto st = StagedWelcome::stage(*probe.nogen, storages, *decoded, {}, nullptr, kNow);
        EXPECT_TRUE(st) << st.error().text();
        const auto& exts = st->group_info().extensions;
        EXPECT_EQ(exts.size(), 2u);
        EXPECT_EQ(exts[0].extension_type, kExtensionRatchetTree);
        EXPECT_EQ(exts[1].extension_type, kGroupStateExtension);
        EXPECT_TRUE(verify_group_info(*a.nogen, kSuite, new_signer.public_key(), st->group_info()));
    }
    story.wire.push_back(*encode(out.commit));
    story.wire.push_back(*encode(*out.welcome));

    Bytes m = a.send("after the move");
    for (Member* to : {&b, &d}) EXPECT_EQ(to->open(m).credential, credential("alice-2"));
    m = d.send("hello from dave");
    for (Member* to : {&a, &b}) EXPECT_EQ(to->open(m).data, bytes_of("hello from dave"));

    for (Member* x : {&a, &b, &c, &d}) story.records.push_back(x->storage.records());
    // Nothing writes "EncryptionKeyPair" or "Psk", nor appends to a queue.
    for (Member* x : {&a, &b, &c, &d}) {
        for (const auto& e : x->storage.log()) {
            if (e.op == MemoryStorage::Op::Write || e.op == MemoryStorage::Op::WriteList) {
                EXPECT_NE(e.kind, RecordKind::EncryptionKeyPair);
                EXPECT_NE(e.kind, RecordKind::Psk);
                EXPECT_NE(e.kind, RecordKind::OwnLeafNodes);
                EXPECT_NE(e.kind, RecordKind::ProposalQueueRefs);
                EXPECT_NE(e.kind, RecordKind::QueuedProposal);
            }
        }
    }
    // The joiners' KeyPackages are gone after the join.
    for (Member* x : {&b, &c, &d})
        for (const auto& [key, value] : x->storage.records())
            EXPECT_NE(std::string(key.begin(), key.begin() + 10), "KeyPackage");
    return story;
}

TEST(MlsGroup, ThreeMembers) {
    three_members();
}

TEST(MlsGroup, SameSeedsGiveSameBytes) {
    Story first = three_members();
    Story second = three_members();
    EXPECT_EQ(first.wire, second.wire);
    EXPECT_EQ(first.records, second.records);
}

struct Pair {
    Member a{"alice", 1, 7};
    Member b{"bob", 2, 7};
    Pair() {
        a.create(group_id());
        CommitBuilder add;
        add.add(b.key_package());
        auto out = a.commit(add);
        b.join(*out.welcome);
    }
    void update_by_a() {
        CommitBuilder up;
        up.force_self_update();
        auto out = a.commit(up);
        b.receive_commit(out.commit);
    }
};

TEST(MlsGroup, PendingCommitClearAndMerge) {
    Pair p;
    const auto before = p.a.storage.records();
    CommitBuilder up;
    up.force_self_update();
    auto built = p.a.g().build_commit(*p.a.gen, *p.a.signer, up, kNow);
    ASSERT_TRUE(built);
    EXPECT_EQ(p.a.storage.records(), before);  // building writes nothing
    ASSERT_TRUE(p.a.g().stage_commit(p.a.storage, built->staged));
    EXPECT_NE(p.a.storage.records(), before);
    ASSERT_TRUE(p.a.g().clear_pending_commit(p.a.storage));
    EXPECT_FALSE(p.a.g().has_pending_commit());
    EXPECT_EQ(p.a.storage.records(), before);
    EXPECT_TRUE(p.a.g().merge_pending_commit(p.a.storage).error().is(StateError::NoPendingCommit));
    EXPECT_TRUE(p.a.g().clear_pending_commit(p.a.storage).error().is(StateError::NoPendingCommit));

    ASSERT_TRUE(p.a.g().stage_commit(p.a.storage, built->staged));
    // The pending commit survives a reload.
    auto reloaded = Group::load(*p.a.nogen, p.a.storage, group_id());
    ASSERT_TRUE(reloaded && *reloaded);
    EXPECT_TRUE((*reloaded)->has_pending_commit());
    p.a.group = std::move(**reloaded);
    // Processing its own commit is refused; the committer merges its pending commit instead.
    EXPECT_TRUE(p.a.process(*encode(built->output.commit)).error().is(StateError::OwnCommit));
    ASSERT_TRUE(p.a.g().merge_pending_commit(p.a.storage));
    auto staged = p.b.receive_commit(built->output.commit);
    expect_agree({&p.a, &p.b});
    // A staged commit merges once: the epoch it leads to is behind the group now.
    EXPECT_TRUE(
        p.b.g().merge_staged_commit(p.b.storage, staged).error().is(FramingError::WrongEpoch));
    EXPECT_TRUE(
        p.a.g().stage_commit(p.a.storage, built->staged).error().is(FramingError::WrongEpoch));
    expect_agree({&p.a, &p.b});
    EXPECT_EQ(p.a.g().confirmation_tag(), p.b.g().confirmation_tag());
    EXPECT_EQ(p.a.g().context(), p.b.g().context());
    EXPECT_EQ(p.a.g().tree(), p.b.g().tree());
}

TEST(MlsGroup, ApplicationWindowAndPastEpochs) {
    Pair p;
    Member c("carol", 3, 7);
    {
        CommitBuilder add;
        add.add(c.key_package());
        auto out = p.a.commit(add);
        p.b.receive_commit(out.commit);
        c.join(*out.welcome);
    }
    // Out of order, and a replay.
    std::vector<Bytes> m;
    for (int i = 0; i < 3; ++i) m.push_back(p.a.send("m" + std::to_string(i)));
    EXPECT_EQ(p.b.open(m[2]).data, bytes_of("m2"));
    EXPECT_EQ(p.b.open(m[0]).data, bytes_of("m0"));
    EXPECT_EQ(p.b.open(m[1]).data, bytes_of("m1"));
    EXPECT_TRUE(p.b.process(m[1]).error().is(SecretTreeError::KeyAlreadyUsed));

    // B expects generation 3 next: 1,000 ahead opens; for C (expecting 0) 1,001 ahead does not.
    for (int i = 3; i <= 1003; ++i) m.push_back(p.a.send("m" + std::to_string(i)));
    EXPECT_EQ(p.b.open(m[1003]).data, bytes_of("m1003"));
    EXPECT_TRUE(c.process(m[1001]).error().is(SecretTreeError::GenerationTooFar));
    EXPECT_EQ(c.open(m[1000]).data, bytes_of("m1000"));

    // Late messages: two past epochs open, the third does not; the sender is named as it was.
    Bytes late_b = p.b.send("late from bob");
    Bytes e2 = p.a.send("in epoch 2");
    auto step = [&](const NewSignerBundle* bundle, Member& committer) {
        CommitBuilder up;
        up.force_self_update();
        auto out = committer.commit(up, bundle);
        for (Member* x : {&p.a, &p.b, &c})
            if (x != &committer) x->receive_commit(out.commit);
    };
    mls_crypto::Ed25519Signer bob2(seed(202, 7));
    NewSignerBundle bundle{credential("bob-2"), &bob2};
    step(&bundle, p.b);
    p.b.signer = std::make_unique<mls_crypto::Ed25519Signer>(seed(202, 7));
    Bytes e3 = p.a.send("in epoch 3");
    step(nullptr, p.a);
    Bytes e4 = p.a.send("in epoch 4");
    step(nullptr, p.a);
    ASSERT_EQ(c.g().epoch(), 5u);
    EXPECT_EQ(c.open(e4).epoch, 4u);
    EXPECT_EQ(c.open(e3).epoch, 3u);
    EXPECT_TRUE(c.process(e2).error().is(FramingError::WrongEpoch));
    // Bob's message of epoch 2 is three epochs old for A as well.
    EXPECT_TRUE(p.a.process(late_b).error().is(FramingError::WrongEpoch));

    // A late message of epoch 3 sent before bob's move names bob's old credential.
    Pair q;
    Bytes before_move = q.b.send("old key");
    mls_crypto::Ed25519Signer bob3(seed(203, 7));
    NewSignerBundle bundle3{credential("bob-3"), &bob3};
    CommitBuilder up;
    up.force_self_update();
    auto out = q.b.commit(up, &bundle3);
    q.a.receive_commit(out.commit);
    auto got = q.a.open(before_move);
    EXPECT_EQ(got.credential, credential("bob"));
    EXPECT_EQ(got.epoch, 1u);

    // A shorter retention drops past epochs at once and rewrites the message secrets.
    q.b.signer = std::make_unique<mls_crypto::Ed25519Signer>(seed(203, 7));
    Bytes before_config = q.b.send("epoch 2");
    q.update_by_a();
    q.a.storage.log().clear();
    JoinConfig config = q.a.g().join_config();
    config.max_past_epochs = 0;
    ASSERT_TRUE(q.a.g().set_join_config(q.a.storage, config));
    const std::vector<MemoryStorage::LogEntry> wrote = {
        {MemoryStorage::Op::Write, RecordKind::MlsGroupJoinConfig},
        {MemoryStorage::Op::Write, RecordKind::MessageSecrets}};
    EXPECT_EQ(q.a.storage.log(), wrote);
    EXPECT_TRUE(q.a.process(before_config).error().is(FramingError::WrongEpoch));

    // A removed member is inactive.
    CommitBuilder rm;
    rm.remove(q.b.g().own_leaf());
    out = q.a.commit(rm);
    auto staged = q.b.receive_commit(out.commit);
    EXPECT_TRUE(staged.self_removed);
    EXPECT_FALSE(q.b.g().active());
    EXPECT_TRUE(q.b.process(q.a.send("gone")).error().is(StateError::Inactive));
    EXPECT_TRUE(q.b.g()
                    .create_message(*q.b.gen, q.b.storage, *q.b.signer, {}, bytes_of("x"))
                    .error()
                    .is(StateError::Inactive));
    auto reloaded = Group::load(*q.b.nogen, q.b.storage, group_id());
    ASSERT_TRUE(reloaded && *reloaded);
    EXPECT_FALSE((*reloaded)->active());
}

TEST(MlsGroup, Refusals) {
    Pair p;
    CommitBuilder up;
    up.force_self_update();
    auto built = p.a.g().build_commit(*p.a.gen, *p.a.signer, up, kNow);
    ASSERT_TRUE(built);
    const PublicMessage good = std::get<PublicMessage>(built->output.commit.body);
    auto wire = [](PublicMessage pm) { return *encode(MlsMessage{kProtocolVersionMls10, pm}); };

    struct Case {
        const char* what;
        std::function<void(PublicMessage&)> change;
        Error want;
    };
    const Case cases[] = {
        {"foreign group", [](PublicMessage& m) { m.content.group_id = Bytes(32, 9); },
         Error::framing(FramingError::WrongGroup)},
        {"wrong epoch", [](PublicMessage& m) { m.content.epoch += 1; },
         Error::framing(FramingError::WrongEpoch)},
        {"signature", [](PublicMessage& m) { m.signature[5] ^= 1; },
         Error::framing(FramingError::Signature)},
        {"membership tag", [](PublicMessage& m) { (*m.membership_tag)[0] ^= 1; },
         Error::framing(FramingError::MembershipTag)},
        {"confirmation tag", [](PublicMessage& m) { (*m.confirmation_tag)[0] ^= 1; },
         Error::framing(FramingError::ConfirmationTag)},
        {"blank sender", [](PublicMessage& m) { m.content.sender.value = MemberSender{5}; },
         Error::framing(FramingError::BlankSender)},
        {"external sender",
         [](PublicMessage& m) {
             m.content.sender.value = ExternalSender{0};
             m.membership_tag.reset();
         },
         Error::framing(FramingError::UnsupportedSender)},
    };
    for (const auto& c : cases) {
        PublicMessage m = good;
        c.change(m);
        auto got = p.b.process(wire(m));
        ASSERT_FALSE(got) << c.what;
        EXPECT_EQ(got.error(), c.want) << c.what << ": " << got.error().text();
    }
    // A handshake message as a private message.
    PrivateMessage hidden;
    hidden.group_id = group_id();
    hidden.epoch = p.b.g().epoch();
    hidden.content_type = ContentType::Commit;
    hidden.encrypted_sender_data = Bytes(28, 1);
    hidden.ciphertext = Bytes(64, 2);
    EXPECT_TRUE(p.b.process(*encode(MlsMessage{kProtocolVersionMls10, hidden}))
                    .error()
                    .is(FramingError::HandshakePrivateMessage));
    // An application message of a foreign group, and one with a broken ciphertext.
    Bytes app = p.a.send("x");
    auto decoded = decode<MlsMessage>(app);
    auto priv = std::get<PrivateMessage>(decoded->body);
    priv.group_id[0] ^= 1;
    EXPECT_TRUE(p.b.process(*encode(MlsMessage{kProtocolVersionMls10, priv}))
                    .error()
                    .is(FramingError::WrongGroup));
    priv.group_id[0] ^= 1;
    priv.ciphertext[3] ^= 1;
    EXPECT_TRUE(p.b.process(*encode(MlsMessage{kProtocolVersionMls10, priv}))
                    .error()
                    .is(FramingError::Decryption));
    // The untouched commit still processes after all the refusals.
    EXPECT_TRUE(p.b.process(wire(good)));

    // Builder refusals.
    CommitBuilder extras;
    EXPECT_TRUE(extras.group_info_extensions({Extension{kExtensionExternalPub, {}}})
                    .error()
                    .is(CommitError::StandardExtension));
    EXPECT_TRUE(extras
                    .group_info_extensions(
                        {Extension{kGroupStateExtension, {}}, Extension{kGroupStateExtension, {}}})
                    .error()
                    .is(CommitError::DuplicateExtension));
    CommitBuilder with_cred;
    with_cred.leaf_params(LeafParams{credential("x"), std::nullopt, std::nullopt});
    mls_crypto::Ed25519Signer other(seed(99));
    EXPECT_TRUE(p.a.g()
                    .build_commit(*p.a.gen, *p.a.signer, with_cred,
                                  NewSignerBundle{credential("y"), &other}, kNow)
                    .error()
                    .is(CommitError::CredentialWithNewSigner));
    CommitBuilder self_remove;
    self_remove.remove(p.a.g().own_leaf());
    EXPECT_TRUE(p.a.g()
                    .build_commit(*p.a.gen, *p.a.signer, self_remove, kNow)
                    .error()
                    .is(ProposalError::RemoveSelfByCommitter));
}

TEST(MlsGroup, CommitWithoutItsPath) {
    // A commit with no proposal must carry a path. Made by hand from the builder's commit
    // without its path, signed again by the committer: everything but the shape holds.
    Pair p;
    CommitBuilder up;
    up.force_self_update();
    auto built = p.a.g().build_commit(*p.a.gen, *p.a.signer, up, kNow);
    ASSERT_TRUE(built);
    auto pm = std::get<PublicMessage>(built->output.commit.body);
    std::get<Commit>(pm.content.content).path.reset();
    pm.signature =
        *sign_framed_content(*p.a.signer, WireFormat::PublicMessage, pm.content, p.a.g().context());
    auto got = p.b.process(*encode(MlsMessage{kProtocolVersionMls10, pm}));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(CommitError::MissingPath)) << got.error().text();
}

TEST(MlsGroup, KeyPackageRows) {
    mls_crypto::Provider gen(seed(9)), p;
    mls_crypto::Ed25519Signer signer(seed(10));
    KeyPackageParams params;
    params.credential = credential("kp");
    params.capabilities = caps();
    params.lifetime = forever();
    auto good = build_key_package(gen, signer, params);
    ASSERT_TRUE(good);
    ASSERT_TRUE(validate_key_package(p, good->key_package, kNow));
    auto ref = key_package_ref(p, good->key_package);
    EXPECT_EQ(ref->size(), 32u);

    auto resign = [&](KeyPackage kp, bool leaf) {
        if (leaf) {
            EXPECT_TRUE(sign_leaf_node(kp.leaf_node, signer, {}, 0));
        }
        TlsWriter w;
        write(w, kp.version);
        write(w, kp.cipher_suite);
        write(w, kp.init_key);
        write(w, kp.leaf_node);
        write(w, kp.extensions);
        kp.signature = *sign_with_label(signer, "KeyPackageTBS", w.bytes());
        return kp;
    };
    struct Row {
        const char* what;
        std::function<KeyPackage(KeyPackage)> make;
        KeyPackageError want;
    };
    const Row rows[] = {
        {"lifetime not valid now",
         [&](KeyPackage kp) {
             kp.leaf_node.source = Lifetime{kNow + 1, UINT64_MAX};
             return resign(kp, true);
         },
         KeyPackageError::LifetimeNotValid},
        {"lifetime missing (an update leaf)",
         [&](KeyPackage kp) {
             kp.leaf_node.source = UpdateSource{};
             return resign(kp, true);
         },
         KeyPackageError::LifetimeMissing},
        {"extension the leaf does not list",
         [&](KeyPackage kp) {
             kp.extensions = {Extension{0xF0F0, {}}};
             return resign(kp, false);
         },
         KeyPackageError::UnsupportedExtension},
        {"KeyPackage signature",
         [&](KeyPackage kp) {
             kp.signature[0] ^= 1;
             return kp;
         },
         KeyPackageError::KeyPackageSignature},
        {"leaf signature",
         [&](KeyPackage kp) {
             kp.leaf_node.signature[0] ^= 1;
             return resign(kp, false);
         },
         KeyPackageError::LeafSignature},
        {"commit source",
         [&](KeyPackage kp) {
             kp.leaf_node.source = CommitSource{Bytes(32, 1)};
             return resign(kp, true);
         },
         KeyPackageError::NotKeyPackageSource},
        {"init key is the encryption key",
         [&](KeyPackage kp) {
             kp.init_key = kp.leaf_node.encryption_key;
             return resign(kp, false);
         },
         KeyPackageError::InitKeyIsEncryptionKey},
        {"protocol version",
         [&](KeyPackage kp) {
             kp.version = 2;
             return resign(kp, false);
         },
         KeyPackageError::ProtocolVersion},
        {"a group's extension type",
         [&](KeyPackage kp) {
             kp.extensions = {Extension{kExtensionRatchetTree, {}}};
             return resign(kp, false);
         },
         KeyPackageError::ForbiddenExtension},
        {"a suite the provider cannot verify (Ed448)",
         [&](KeyPackage kp) {
             kp.cipher_suite = CipherSuite::Mls256DhkemX448Aes256GcmSha512Ed448;
             return resign(kp, false);
         },
         KeyPackageError::Internal},
    };
    for (const auto& row : rows) {
        auto got = validate_key_package(p, row.make(good->key_package), kNow);
        ASSERT_FALSE(got) << row.what;
        EXPECT_EQ(got.error(), Error::key_package(row.want))
            << row.what << ": " << got.error().text();
    }
    // A lifetime is checked against the `now` given.
    auto later = rows[0].make(good->key_package);
    EXPECT_TRUE(validate_key_package(p, later, kNow + 1));

    // A valid suite-3 KeyPackage validates.
    KeyPackageParams three = params;
    three.suite = CipherSuite::Mls128DhkemX25519ChaCha20Poly1305Sha256Ed25519;
    auto kp3 = build_key_package(gen, signer, three);
    ASSERT_TRUE(kp3) << kp3.error().text();
    EXPECT_TRUE(validate_key_package(p, kp3->key_package, kNow));

    // A suite-2 KeyPackage signed with ECDSA P-256, made with the codec and sign_with_label.
    P256Signer ecdsa;
    KeyPackage kp2;
    kp2.cipher_suite = CipherSuite::Mls128DhkemP256Aes128GcmSha256P256;
    kp2.init_key = Bytes(65, 4);
    kp2.leaf_node.encryption_key = Bytes(65, 5);
    kp2.leaf_node.signature_key = Bytes(ecdsa.public_key().begin(), ecdsa.public_key().end());
    kp2.leaf_node.credential = credential("p256");
    kp2.leaf_node.capabilities = caps();
    kp2.leaf_node.capabilities.versions = {1};
    kp2.leaf_node.source = forever();
    ASSERT_TRUE(sign_leaf_node(kp2.leaf_node, ecdsa, {}, 0));
    TlsWriter w;
    write(w, kp2.version);
    write(w, kp2.cipher_suite);
    write(w, kp2.init_key);
    write(w, kp2.leaf_node);
    write(w, kp2.extensions);
    kp2.signature = *sign_with_label(ecdsa, "KeyPackageTBS", w.bytes());
    auto checked = validate_key_package(p, kp2, kNow);
    EXPECT_TRUE(checked) << checked.error().text();
    kp2.signature.back() ^= 1;
    EXPECT_FALSE(validate_key_package(p, kp2, kNow));
}

TEST(MlsGroup, StoreLoadStoreAndLoadOrder) {
    Pair p;
    p.update_by_a();
    Bytes m = p.a.send("x");
    p.b.open(m);
    for (Member* x : {&p.a, &p.b}) {
        x->storage.log().clear();
        auto loaded = Group::load(*x->nogen, x->storage, group_id());
        ASSERT_TRUE(loaded && *loaded);
        using Op = MemoryStorage::Op;
        const std::vector<MemoryStorage::LogEntry> order = {
            {Op::Read, RecordKind::Tree},
            {Op::ReadList, RecordKind::ProposalQueueRefs},
            {Op::Read, RecordKind::GroupContext},
            {Op::Read, RecordKind::InterimTranscriptHash},
            {Op::Read, RecordKind::ConfirmationTag},
            {Op::Read, RecordKind::EpochSecrets},
            {Op::Read, RecordKind::OwnLeafNodeIndex},
            {Op::Read, RecordKind::MessageSecrets},
            {Op::Read, RecordKind::ResumptionPsk},
            {Op::Read, RecordKind::MlsGroupJoinConfig},
            {Op::ReadList, RecordKind::OwnLeafNodes},
            {Op::Read, RecordKind::GroupState},
            {Op::ReadList, RecordKind::EpochKeyPairs},
        };
        EXPECT_EQ(x->storage.log(), order);
        MemoryStorage again;
        ASSERT_TRUE((*loaded)->store(again));
        std::map<Bytes, Bytes> group_records;
        for (const auto& [k, v] : x->storage.records())
            if (std::string(k.begin(), k.begin() + 10) != "KeyPackage") group_records[k] = v;
        EXPECT_EQ(again.records(), group_records) << x->name;
        // The loaded group goes on where the stored one was.
        x->group = std::move(**loaded);
    }
    m = p.b.send("after reload");
    EXPECT_EQ(p.a.open(m).data, bytes_of("after reload"));
    p.update_by_a();
    expect_agree({&p.a, &p.b});

    // Nothing stored: none. A storage failure passes through with its code and text.
    MemoryStorage empty;
    auto none = Group::load(*p.a.nogen, empty, Bytes(32, 1));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    p.a.storage.fail_with(7, "disk full");
    auto failed = p.a.g().create_message(*p.a.gen, p.a.storage, *p.a.signer, {}, bytes_of("x"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), Error::storage(7, "disk full"));
    EXPECT_EQ(failed.error().text(), "mls storage: disk full");
    p.a.storage.recover();

    // A merge, a receive or a configuration change the storage refuses leaves the group as it
    // was; once the storage works again the same step succeeds.
    CommitBuilder up;
    up.force_self_update();
    auto built = p.a.g().build_commit(*p.a.gen, *p.a.signer, up, kNow);
    ASSERT_TRUE(built);
    Bytes commit = *encode(built->output.commit);
    auto staged = std::get<StagedCommit>(*p.b.process(commit));
    Bytes kept = p.a.send("kept");
    p.b.storage.fail_with(8, "locked");
    EXPECT_EQ(p.b.process(kept).error(), Error::storage(8, "locked"));
    EXPECT_FALSE(p.b.g().merge_staged_commit(p.b.storage, staged));
    JoinConfig shorter;
    shorter.max_past_epochs = 0;
    EXPECT_FALSE(p.b.g().set_join_config(p.b.storage, shorter));
    EXPECT_EQ(p.b.g().join_config().max_past_epochs, 2u);
    EXPECT_EQ(p.b.g().epoch(), p.a.g().epoch());
    p.b.storage.recover();
    EXPECT_EQ(p.b.open(kept).data, bytes_of("kept"));
    ASSERT_TRUE(p.a.g().stage_commit(p.a.storage, built->staged));
    ASSERT_TRUE(p.a.g().merge_pending_commit(p.a.storage));
    ASSERT_TRUE(p.b.g().merge_staged_commit(p.b.storage, staged));
    expect_agree({&p.a, &p.b});
}

TEST(MlsGroup, GroupInfoExportAndExternalTree) {
    Member a("alice", 1, 9), b("bob", 2, 9);
    a.create(group_id());
    JoinConfig no_tree;
    no_tree.use_ratchet_tree_extension = 0;
    ASSERT_TRUE(a.g().set_join_config(a.storage, no_tree));
    CommitBuilder add;
    add.add(b.key_package());
    auto out = a.commit(add);
    auto decoded = WelcomeMessage::decode(*encode(*out.welcome));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->new_member_refs().size(), 1u);
    Storage* const storages[] = {&b.storage};
    EXPECT_TRUE(StagedWelcome::stage(*b.nogen, storages, *decoded, {}, nullptr, kNow)
                    .error()
                    .is(WelcomeError::NoRatchetTree));
    // The tree given from outside stands in for the missing extension.
    const RatchetTree tree = a.g().tree().export_tree();
    auto staged = StagedWelcome::stage(*b.nogen, storages, *decoded, {}, &tree, kNow);
    ASSERT_TRUE(staged) << staged.error().text();
    auto g = std::move(*staged).into_group(storages);
    ASSERT_TRUE(g);
    b.group = std::move(*g);
    expect_agree({&a, &b});

    for (bool with_tree : {true, false}) {
        auto info = a.g().export_group_info(*a.nogen, *a.signer, with_tree);
        ASSERT_TRUE(info);
        const auto& gi = std::get<GroupInfo>(info->body);
        EXPECT_EQ(gi.group_context, a.g().context());
        EXPECT_EQ(gi.confirmation_tag, a.g().confirmation_tag());
        EXPECT_EQ(gi.extensions.size(), with_tree ? 2u : 1u);
        EXPECT_EQ(gi.extensions.back().extension_type, kExtensionExternalPub);
        EXPECT_TRUE(verify_group_info(*a.nogen, kSuite, a.signer->public_key(), gi));
    }
    // Both sides export the same voice key for a channel and call.
    const Bytes call{1, 2, 3, 4, 5, 6, 7, 8};
    const Bytes context = voice_export_context(3, call);
    EXPECT_EQ(context, (Bytes{0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8}));
    auto va = a.g().export_secret(*a.nogen, "velmora/voice/v1", context, 32);
    auto vb = b.g().export_secret(*b.nogen, "velmora/voice/v1", context, 32);
    EXPECT_EQ(*va, *vb);
    EXPECT_EQ(kExportVoice, "velmora/voice/v1");
    EXPECT_EQ(kExportChannel, "velmora/channel/v1");
    EXPECT_EQ(kExportRendezvousRoot, "velmora/rdv-root/v1");
    EXPECT_EQ(kExportWelcomeExtras, "velmora/welcome-extras/v1");
}

TEST(MlsGroup, HostileInput) {
    Pair p;
    CommitBuilder up;
    up.force_self_update();
    auto built = p.a.g().build_commit(*p.a.gen, *p.a.signer, up, kNow);
    ASSERT_TRUE(built);
    const Bytes commit = *encode(built->output.commit);
    const Bytes app = p.a.send("x");
    const auto before = p.b.storage.records();
    // Every truncation and every single flipped byte of a commit or an application message is
    // refused, and nothing is written.
    for (const Bytes* whole : {&commit, &app}) {
        for (std::size_t n = 0; n < whole->size(); n += 7)
            EXPECT_FALSE(p.b.process(Bytes(whole->begin(), whole->begin() + n)));
        for (std::size_t i = 0; i < whole->size(); i += 5) {
            Bytes bad = *whole;
            bad[i] ^= 0x41;
            EXPECT_FALSE(p.b.process(bad)) << i;
        }
        Bytes longer = *whole;
        longer.push_back(0);
        EXPECT_TRUE(p.b.process(longer).error().is(DecodeError::TrailingBytes));
    }
    EXPECT_EQ(p.b.storage.records(), before);
    EXPECT_EQ(p.b.open(app).data, bytes_of("x"));

    // A Welcome that is not one, and damaged stored records.
    EXPECT_FALSE(WelcomeMessage::decode(commit));
    EXPECT_FALSE(WelcomeMessage::decode(Bytes{0, 1, 0, 3}));
    for (RecordKind kind : {RecordKind::Tree, RecordKind::GroupContext, RecordKind::MessageSecrets,
                            RecordKind::EpochSecrets, RecordKind::GroupState}) {
        MemoryStorage copy;
        ASSERT_TRUE(p.b.g().store(copy));
        auto stored = copy.read(kind, GroupKey{group_id()});
        Bytes cut(stored->value().begin(), stored->value().end() - 1);
        ASSERT_TRUE(copy.write(kind, GroupKey{group_id()}, cut));
        auto loaded = Group::load(*p.b.nogen, copy, group_id());
        ASSERT_FALSE(loaded) << record_label(kind);
        EXPECT_TRUE(loaded.error().is(StateError::Corrupt)) << loaded.error().text();
        ASSERT_TRUE(copy.write(kind, GroupKey{group_id()}, Bytes{0, 2}));
        EXPECT_TRUE(Group::load(*p.b.nogen, copy, group_id()).error().is(StateError::Corrupt));
    }
}

TEST(MlsGroup, RecordKeys) {
    const Bytes g{1, 2};
    auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
    EXPECT_EQ(text(record_key_bytes(RecordKind::EpochKeyPairs, EpochLeafKey{g, 7, 3})),
              std::string("EpochKeyPairs{\"value\":{\"vec\":[1,2]}}73") + std::string("\0\1", 2));
    EXPECT_EQ(text(record_key_bytes(RecordKind::Tree, GroupKey{g})),
              std::string("Tree{\"value\":{\"vec\":[1,2]}}") + std::string("\0\1", 2));
    EXPECT_EQ(text(record_key_bytes(RecordKind::EncryptionKeyPair, PublicKeyKey{Bytes{255}})),
              std::string("EncryptionKeyPair{\"key\":{\"vec\":[255]}}") + std::string("\0\1", 2));
    EXPECT_EQ(text(record_key_bytes(RecordKind::QueuedProposal, GroupProposalKey{g, Bytes{9}})),
              std::string("QueuedProposal[{\"value\":{\"vec\":[1,2]}},{\"value\":{\"vec\":[9]}}]") +
                  std::string("\0\1", 2));
}

TEST(MlsGroup, CandidateStorages) {
    Member a("alice", 1, 8), b("bob", 2, 8);
    a.create(group_id());
    CommitBuilder add;
    add.add(b.key_package());  // stored in b.storage only
    auto out = a.commit(add);
    MemoryStorage first;
    Storage* const storages[] = {&first, &b.storage};
    auto decoded = WelcomeMessage::decode(*encode(*out.welcome));
    ASSERT_TRUE(decoded);
    auto staged = StagedWelcome::stage(*b.nogen, storages, *decoded, {}, nullptr, kNow);
    ASSERT_TRUE(staged) << staged.error().text();
    EXPECT_EQ(staged->storage_index(), 1u);
    auto g = std::move(*staged).into_group(storages);
    ASSERT_TRUE(g);
    EXPECT_TRUE(first.records().empty());
    for (const auto& e : first.log()) EXPECT_EQ(e.op, MemoryStorage::Op::Read);
    b.group = std::move(*g);
    expect_agree({&a, &b});

    // A Welcome for nobody here.
    MemoryStorage nobody;
    Storage* const none[] = {&nobody};
    EXPECT_TRUE(StagedWelcome::stage(*b.nogen, none, *decoded, {}, nullptr, kNow)
                    .error()
                    .is(WelcomeError::NoMatchingSecret));
}

// Three members at one epoch, with A's records copied at each step where a rollback may return.
struct Trio {
    Member a{"alice", 31, 0}, b{"bob", 32, 0}, c{"carol", 33, 0};
    Trio() {
        a.create(group_id());
        CommitBuilder add;
        add.add(b.key_package()).add(c.key_package());
        auto out = a.commit(add);
        b.join(*out.welcome);
        c.join(*out.welcome);
    }
};

Group load_from(Member& m, MemoryStorage& storage) {
    auto loaded = Group::load(*m.nogen, storage, group_id());
    EXPECT_TRUE(loaded && *loaded);
    return std::move(**loaded);
}

BuiltCommit build_update(Member& m) {
    CommitBuilder up;
    up.force_self_update();
    auto built = m.g().build_commit(*m.gen, *m.signer, up, kNow);
    EXPECT_TRUE(built) << built.error().text();
    return std::move(*built);
}

TEST(MlsGroup, StoredStagedCommitMergesAfterRollback) {
    Trio t;
    // Two branches of epoch 2: P (from B) and Q (from C), both built on epoch 1.
    auto p_commit = build_update(t.b);
    auto q_commit = build_update(t.c);
    MemoryStorage epoch1 = t.a.storage;
    MemoryStorage branch_q = epoch1;
    Group a_q = load_from(t.a, branch_q);
    auto q_staged =
        a_q.process_message(*t.a.nogen, branch_q, *encode(q_commit.output.commit), kNow);
    ASSERT_TRUE(q_staged);
    ASSERT_TRUE(a_q.merge_staged_commit(branch_q, std::get<StagedCommit>(*q_staged)));

    ASSERT_TRUE(t.b.g().stage_commit(t.b.storage, p_commit.staged));
    ASSERT_TRUE(t.b.g().merge_pending_commit(t.b.storage));
    t.a.receive_commit(p_commit.output.commit);
    t.c.receive_commit(p_commit.output.commit);
    expect_agree({&t.a, &t.b, &t.c});
    ASSERT_EQ(t.a.g().epoch(), 2u);

    // Epoch 2 on branch P: A stages B's X and keeps its bytes, then merges C's competing Y.
    auto x = build_update(t.b);
    auto y = build_update(t.c);
    MemoryStorage epoch2 = t.a.storage;
    auto x_staged = t.a.process(*encode(x.output.commit));
    ASSERT_TRUE(x_staged) << x_staged.error().text();
    auto bytes = std::get<StagedCommit>(*x_staged).serialize();
    ASSERT_TRUE(bytes) << bytes.error().text();
    t.a.receive_commit(y.output.commit);
    ASSERT_EQ(t.a.g().epoch(), 3u);

    // The bytes are refused on another epoch and on the other branch of epoch 2.
    auto restored = StagedCommit::deserialize(*t.a.nogen, *bytes);
    ASSERT_TRUE(restored) << restored.error().text();
    EXPECT_EQ(restored->new_epoch, 3u);
    EXPECT_EQ(restored->committer, t.b.g().own_leaf());
    const auto after_y = t.a.storage.records();
    EXPECT_TRUE(
        t.a.g().merge_staged_commit(t.a.storage, *restored).error().is(StateError::WrongParent));
    EXPECT_EQ(t.a.storage.records(), after_y);
    ASSERT_EQ(a_q.epoch(), 2u);
    EXPECT_TRUE(a_q.merge_staged_commit(branch_q, *restored).error().is(StateError::WrongParent));
    EXPECT_EQ(Error::state(StateError::WrongParent).text(), "mls state: wrong parent");

    // Rollback: A's epoch-2 records come back, the stored X merges, and the result equals a
    // direct merge of X record for record.
    t.a.storage = epoch2;
    t.a.group = load_from(t.a, t.a.storage);
    ASSERT_TRUE(t.a.g().merge_staged_commit(t.a.storage, *restored));
    MemoryStorage direct = epoch2;
    Group a_direct = load_from(t.a, direct);
    auto direct_staged =
        a_direct.process_message(*t.a.nogen, direct, *encode(x.output.commit), kNow);
    ASSERT_TRUE(direct_staged);
    ASSERT_TRUE(a_direct.merge_staged_commit(direct, std::get<StagedCommit>(*direct_staged)));
    EXPECT_EQ(t.a.storage.records(), direct.records());
    ASSERT_TRUE(t.b.g().stage_commit(t.b.storage, x.staged));
    ASSERT_TRUE(t.b.g().merge_pending_commit(t.b.storage));
    expect_agree({&t.a, &t.b});

    // Damaged bytes do not read back.
    Bytes damaged(bytes->begin(), bytes->end());
    damaged[0] ^= 1;
    EXPECT_TRUE(StagedCommit::deserialize(*t.a.nogen, damaged).error().is(StateError::Corrupt));
    damaged = Bytes(bytes->begin(), bytes->end() - 1);
    EXPECT_TRUE(StagedCommit::deserialize(*t.a.nogen, damaged).error().is(StateError::Corrupt));
}

// ---- the public group ------------------------------------------------------------------------

struct PublicStart {
    RatchetTree tree;
    GroupInfo group_info;
};

PublicStart public_start(Member& m) {
    auto gi = m.g().export_group_info(*m.nogen, *m.signer, false);
    EXPECT_TRUE(gi) << gi.error().text();
    return {m.g().tree().export_tree(), std::get<GroupInfo>(gi->body)};
}

void observe(PublicGroup& observer, MemoryStorage& storage, const MlsMessage& commit) {
    auto got = observer.process_message(Provider(), *encode(commit), kNow);
    ASSERT_TRUE(got) << got.error().text();
    auto merged = observer.merge_staged_commit(storage, std::get<StagedCommit>(*got));
    ASSERT_TRUE(merged) << merged.error().text();
}

void expect_public_agree(const PublicGroup& observer, Member& m) {
    EXPECT_EQ(observer.epoch(), m.g().epoch());
    EXPECT_EQ(observer.context(), m.g().context());
    EXPECT_EQ(observer.tree(), m.g().tree());
    EXPECT_EQ(observer.confirmed_transcript_hash(), m.g().confirmed_transcript_hash());
    EXPECT_EQ(observer.interim_transcript_hash(), m.g().interim_transcript_hash());
    EXPECT_EQ(observer.confirmation_tag(), m.g().confirmation_tag());
}

// Eight members run 64 commits (Adds, Removes with a path, forced updates, new signers); an
// observer built from epoch 0's tree and GroupInfo follows every one, and a second observer
// loaded from the records stored midway continues to the same end.
TEST(MlsPublicGroup, ObserverReplay) {
    std::vector<std::unique_ptr<Member>> pool;
    for (uint8_t i = 0; i < 8; ++i)
        pool.push_back(std::make_unique<Member>("m" + std::to_string(i), 40 + i, 0));
    std::vector<Member*> active{pool[0].get()};
    pool[0]->create(group_id());
    const PublicStart start = public_start(*pool[0]);
    auto built = PublicGroup::from_group_info(Provider(), start.tree, start.group_info, kNow);
    ASSERT_TRUE(built) << built.error().text();
    PublicGroup observer = std::move(*built);
    MemoryStorage observer_storage, midway;
    std::optional<PublicGroup> second;
    MemoryStorage second_storage;
    std::map<Member*, std::unique_ptr<mls_crypto::Ed25519Signer>> old_signers;

    int adds = 0, removes = 0, updates = 0, new_signers = 0;
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        Member& committer = *active[static_cast<std::size_t>(i) % active.size()];
        CommitBuilder b;
        Member* joiner = nullptr;
        Member* removed = nullptr;
        std::unique_ptr<mls_crypto::Ed25519Signer> next_signer;
        std::optional<NewSignerBundle> bundle;
        if (active.size() < pool.size() && i % 4 != 3) {
            for (auto& m : pool)
                if (std::find(active.begin(), active.end(), m.get()) == active.end()) {
                    joiner = m.get();
                    break;
                }
            b.add(joiner->key_package());
            ++adds;
        } else if (i % 3 == 0 && active.size() > 2) {
            removed = active[(static_cast<std::size_t>(i) + 1) % active.size()];
            if (removed == &committer)
                removed = active[(static_cast<std::size_t>(i) + 2) % active.size()];
            b.remove(removed->g().own_leaf());
            ++removes;
        } else if (i % 3 == 1) {
            next_signer =
                std::make_unique<mls_crypto::Ed25519Signer>(seed(static_cast<uint8_t>(i), 9));
            bundle = NewSignerBundle{credential(committer.name), next_signer.get()};
            ++new_signers;
        } else {
            b.force_self_update();
            ++updates;
        }
        auto out = committer.commit(b, bundle ? &*bundle : nullptr);
        if (next_signer) committer.signer = std::move(next_signer);
        for (Member* m : active)
            if (m != &committer && m != removed) m->receive_commit(out.commit);
        if (removed) {
            std::erase(active, removed);
            removed->group.reset();
        }
        if (joiner) {
            joiner->join(*out.welcome);
            active.push_back(joiner);
        }
        observe(observer, observer_storage, out.commit);
        if (second) observe(*second, second_storage, out.commit);
        expect_public_agree(observer, committer);
        if (i == 31) {
            midway = observer_storage;
            auto loaded = PublicGroup::load(Provider(), midway, group_id());
            ASSERT_TRUE(loaded && *loaded);
            second = std::move(**loaded);
        }
    }
    EXPECT_GT(adds, 8);
    EXPECT_GT(removes, 4);
    EXPECT_GT(updates, 4);
    EXPECT_GT(new_signers, 4);
    EXPECT_EQ(observer.epoch(), 64u);
    ASSERT_TRUE(second);
    for (Member* m : active) {
        expect_public_agree(observer, *m);
        expect_public_agree(*second, *m);
    }
    EXPECT_EQ(second_storage.records(), observer_storage.records());
    // The four public records are all an observer writes.
    std::vector<RecordKind> kinds;
    for (const auto& e : observer_storage.log()) kinds.push_back(e.kind);
    for (RecordKind k : kinds)
        EXPECT_TRUE(k == RecordKind::Tree || k == RecordKind::InterimTranscriptHash ||
                    k == RecordKind::ConfirmationTag || k == RecordKind::GroupContext);
}

// One mutation each: what the public group refuses to build from, and which commits it
// refuses to follow.
TEST(MlsPublicGroup, Refusals) {
    Pair pair;
    Member& a = pair.a;
    const PublicStart start = public_start(a);
    auto ok = PublicGroup::from_group_info(Provider(), start.tree, start.group_info, kNow);
    ASSERT_TRUE(ok) << ok.error().text();

    // Re-signs a GroupInfo over a changed tree, so that only the tree's own fault remains.
    auto resign = [&](const Tree& tree) {
        GroupContext ctx = start.group_info.group_context;
        ctx.tree_hash = *tree.tree_hash(Provider());
        auto gi = sign_group_info(*a.signer, ctx, {}, start.group_info.confirmation_tag,
                                  start.group_info.signer);
        EXPECT_TRUE(gi);
        return *gi;
    };
    auto build = [&](const RatchetTree& tree, const GroupInfo& gi) {
        return PublicGroup::from_group_info(Provider(), tree, gi, kNow);
    };

    GroupInfo flipped = start.group_info;
    flipped.signature[3] ^= 1;
    EXPECT_TRUE(build(start.tree, flipped).error().is(WelcomeError::GroupInfoSignature));

    pair.update_by_a();  // a later tree under the earlier GroupInfo
    EXPECT_TRUE(
        build(a.g().tree().export_tree(), start.group_info).error().is(TreeError::TreeHash));

    // After A's update the root is a parent node whose hash A's leaf names; change its key.
    Tree broken = a.g().tree();
    const uint32_t root = 1;
    ASSERT_TRUE(broken.parent_node(root));
    ParentNode changed = *broken.parent_node(root);
    changed.encryption_key[0] ^= 1;
    broken.set_node(root, Node{changed});
    {
        GroupInfo gi = resign(broken);
        EXPECT_TRUE(build(broken.export_tree(), gi).error().is(TreeError::ParentHash));
    }
    Tree dup = a.g().tree();
    Node second = *dup.node(leaf_to_node(1));
    std::get<LeafNode>(second.value).signature_key =
        std::get<LeafNode>(dup.node(leaf_to_node(0))->value).signature_key;
    dup.set_node(leaf_to_node(1), second);
    {
        GroupInfo gi = resign(dup);
        EXPECT_TRUE(build(dup.export_tree(), gi).error().is(TreeError::DuplicateKey));
    }

    // Commits: a bad signature, and one of another epoch.
    const PublicStart now_start = public_start(a);
    auto observer =
        PublicGroup::from_group_info(Provider(), now_start.tree, now_start.group_info, kNow);
    ASSERT_TRUE(observer) << observer.error().text();
    CommitBuilder up;
    up.force_self_update();
    auto built = a.g().build_commit(*a.gen, *a.signer, up, kNow);
    ASSERT_TRUE(built);
    MlsMessage forged = built->output.commit;
    std::get<PublicMessage>(forged.body).signature[5] ^= 1;
    EXPECT_TRUE(observer->process_message(Provider(), *encode(forged), kNow)
                    .error()
                    .is(FramingError::Signature));
    // An observer's staged commit is no member's next epoch, and a member's is no observer's.
    MemoryStorage storage;
    auto seen = observer->process_message(Provider(), *encode(built->output.commit), kNow);
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_TRUE(pair.b.g()
                    .merge_staged_commit(pair.b.storage, std::get<StagedCommit>(*seen))
                    .error()
                    .is(StateError::WrongParent));
    EXPECT_TRUE(
        observer->merge_staged_commit(storage, built->staged).error().is(StateError::WrongParent));
    EXPECT_TRUE(storage.records().empty());
    ASSERT_TRUE(observer->merge_staged_commit(storage, std::get<StagedCommit>(*seen)));
    EXPECT_TRUE(observer->process_message(Provider(), *encode(built->output.commit), kNow)
                    .error()
                    .is(FramingError::WrongEpoch));
    ASSERT_TRUE(a.g().stage_commit(a.storage, built->staged));
    ASSERT_TRUE(a.g().merge_pending_commit(a.storage));
    pair.b.receive_commit(built->output.commit);
    expect_public_agree(*observer, a);
}

// What a received commit's proposals may not do, one case each (A commits; B is leaf 1).
TEST(MlsGroup, ReceivedProposalChecks) {
    Pair pair;
    const GroupContext& ctx = pair.a.g().context();
    const Tree& tree = pair.a.g().tree();
    LeafNode update_leaf = *tree.leaf(1);
    update_leaf.source = UpdateSource{};
    update_leaf.encryption_key = tree.leaf(0)->encryption_key;
    update_leaf.encryption_key.back() ^= 1;
    ASSERT_TRUE(sign_leaf_node(update_leaf, *pair.b.signer, ctx.group_id, 1));
    LeafNode lifetime_leaf = update_leaf;
    lifetime_leaf.source = Lifetime{0, UINT64_MAX};
    ASSERT_TRUE(sign_leaf_node(lifetime_leaf, *pair.b.signer, ctx.group_id, 1));
    LeafNode unsigned_leaf = update_leaf;
    unsigned_leaf.signature.back() ^= 1;
    LeafNode reused_key = update_leaf;
    reused_key.encryption_key = tree.leaf(0)->encryption_key;
    ASSERT_TRUE(sign_leaf_node(reused_key, *pair.b.signer, ctx.group_id, 1));

    auto from = [](uint32_t leaf, Proposal prop) {
        return QueuedProposal{Bytes{static_cast<uint8_t>(leaf)}, std::move(prop),
                              Sender{MemberSender{leaf}}};
    };
    const Proposal update{Update{update_leaf}};
    PreSharedKeyId psk_id;
    psk_id.psk = ExternalPsk{bytes_of("id")};
    psk_id.psk_nonce = Bytes(32, 1);
    PreSharedKeyId short_nonce = psk_id;
    short_nonce.psk_nonce.pop_back();
    Extensions unknown_ext{{0xF0F0, {}}};
    struct Case {
        const char* name;
        std::vector<QueuedProposal> props;
        Error expected;
    };
    const std::vector<Case> cases = {
        {"update by the committer", {from(0, update)}, Error::proposal(ProposalError::Invalid)},
        {"update twice",
         {from(1, update), from(1, update)},
         Error::proposal(ProposalError::Invalid)},
        {"update and remove",
         {from(1, update), from(0, Proposal{Remove{1}})},
         Error::proposal(ProposalError::Invalid)},
        {"update with a key-package leaf",
         {from(1, Proposal{Update{lifetime_leaf}})},
         Error::proposal(ProposalError::Invalid)},
        {"update with a bad signature",
         {from(1, Proposal{Update{unsigned_leaf}})},
         Error::leaf(LeafError::Signature)},
        {"update reusing a key",
         {from(1, Proposal{Update{reused_key}})},
         Error::proposal(ProposalError::DuplicateMember)},
        {"extensions twice",
         {from(0, Proposal{GroupContextExtensions{}}), from(0, Proposal{GroupContextExtensions{}})},
         Error::proposal(ProposalError::Invalid)},
        {"extension a member lacks",
         {from(0, Proposal{GroupContextExtensions{unknown_ext}})},
         Error::proposal(ProposalError::Invalid)},
        {"psk twice",
         {from(0, Proposal{PreSharedKey{psk_id}}), from(0, Proposal{PreSharedKey{psk_id}})},
         Error::proposal(ProposalError::Psk)},
        {"psk nonce size",
         {from(0, Proposal{PreSharedKey{short_nonce}})},
         Error::proposal(ProposalError::Psk)},
    };
    for (const auto& c : cases) {
        Tree work = tree;
        auto got = apply_proposals(Provider(), work, c.props, 0, ctx, kNow);
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error(), c.expected) << c.name << ": " << got.error().text();
    }
    // The valid forms apply: B's new leaf with its path blanked, the PSK and extensions kept.
    Tree work = tree;
    auto got = apply_proposals(Provider(), work,
                               {from(1, update), from(0, Proposal{PreSharedKey{psk_id}}),
                                from(0, Proposal{GroupContextExtensions{}})},
                               0, ctx, kNow);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*work.leaf(1), update_leaf);
    EXPECT_TRUE(got->updated.contains(1));
    EXPECT_EQ(got->psks, std::vector<PreSharedKeyId>{psk_id});
    EXPECT_TRUE(got->extensions.has_value());
    EXPECT_TRUE(got->path_required(false));
}

}  // namespace
}  // namespace velmora::mls
