#include "platform/mls/structs.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/testdata.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's hook interface (its header is not installed with this compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

// The largest single allocation since the last reset, seen through the sanitizer's allocator
// hooks: hostile sizes must never reach the allocator.
namespace velmora::mls::test_alloc {
std::atomic<std::size_t> largest{0};
#if defined(__SANITIZE_ADDRESS__)
void on_malloc(const volatile void*, std::size_t n) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (n > seen && !largest.compare_exchange_weak(seen, n)) {
    }
}
void on_free(const volatile void*) {}
const bool installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
#endif
}  // namespace velmora::mls::test_alloc

namespace velmora::mls {
namespace {

// Runs f and answers the largest allocation it made.
template <class F>
std::size_t largest_allocation_of(F&& f) {
    test_alloc::largest = 0;
    f();
    return test_alloc::largest.load();
}

using velmora::testing::hex;

template <class T>
void expect_round_trip(const Bytes& bytes, const std::string& what) {
    auto v = decode<T>(bytes);
    ASSERT_TRUE(v) << what << ": " << v.error().text();
    auto again = encode(*v);
    ASSERT_TRUE(again) << what;
    EXPECT_EQ(*again, bytes) << what;
    auto twice = decode<T>(*again);
    ASSERT_TRUE(twice) << what;
    EXPECT_EQ(*twice, *v) << what;
}

void expect_message(const Bytes& bytes, WireFormat wf, const std::string& what) {
    expect_round_trip<MlsMessage>(bytes, what);
    auto d = decode_mls_message(bytes);
    ASSERT_TRUE(d) << what;
    EXPECT_EQ(d->message.wire_format(), wf) << what;
    EXPECT_EQ(d->consumed, bytes.size()) << what;
}

TEST(MlsStructs, EveryMessageOfTheVectorFileRoundTrips) {
    auto cases = velmora::testing::read_json("mls/messages.json");
    int ran = 0;
    for (const auto& c : cases) {
        auto field = [&](const char* key) { return hex(c[key].get<std::string>()); };
        std::string at = "case " + std::to_string(ran) + " ";
        expect_message(field("mls_welcome"), WireFormat::Welcome, at + "welcome");
        expect_message(field("mls_group_info"), WireFormat::GroupInfo, at + "group_info");
        expect_message(field("mls_key_package"), WireFormat::KeyPackage, at + "key_package");
        expect_message(field("public_message_application"), WireFormat::PublicMessage, at + "app");
        expect_message(field("public_message_proposal"), WireFormat::PublicMessage,
                       at + "proposal");
        expect_message(field("public_message_commit"), WireFormat::PublicMessage, at + "commit");
        expect_message(field("private_message"), WireFormat::PrivateMessage, at + "private");
        expect_round_trip<RatchetTree>(field("ratchet_tree"), at + "ratchet_tree");
        expect_round_trip<GroupSecrets>(field("group_secrets"), at + "group_secrets");
        expect_round_trip<Add>(field("add_proposal"), at + "add");
        expect_round_trip<Update>(field("update_proposal"), at + "update");
        expect_round_trip<Remove>(field("remove_proposal"), at + "remove");
        expect_round_trip<PreSharedKey>(field("pre_shared_key_proposal"), at + "psk");
        expect_round_trip<ReInit>(field("re_init_proposal"), at + "reinit");
        expect_round_trip<ExternalInit>(field("external_init_proposal"), at + "external_init");
        expect_round_trip<GroupContextExtensions>(field("group_context_extensions_proposal"),
                                                  at + "gce");
        expect_round_trip<Commit>(field("commit"), at + "commit body");
        ++ran;
    }
    EXPECT_EQ(ran, 300);
}

Bytes vector_field(const char* key, int index = 0) {
    static const auto cases = velmora::testing::read_json("mls/messages.json");
    return hex(cases[index][key].get<std::string>());
}

TEST(MlsStructs, PublicMessageOffsetsSpanTheSignature) {
    Bytes in = vector_field("public_message_commit");
    auto d = decode_mls_message(in);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->public_offsets);
    const auto& at = *d->public_offsets;
    const auto& msg = std::get<PublicMessage>(d->message.body);
    EXPECT_EQ(at.content_start, 4u);
    EXPECT_EQ(at.end, in.size());
    // The signature with its size prefix lies exactly between the two offsets.
    TlsReader r(ByteView(in).subspan(at.signature_start, at.signature_end - at.signature_start));
    EXPECT_EQ(r.opaque(), msg.signature);
    r.expect_end();
    EXPECT_TRUE(r.ok());
    // The content alone re-encodes to the bytes before the signature.
    EXPECT_EQ(*encode(msg.content),
              Bytes(in.begin() + 4, in.begin() + static_cast<std::ptrdiff_t>(at.signature_start)));
    ASSERT_TRUE(msg.confirmation_tag);
    ASSERT_TRUE(msg.membership_tag);

    auto private_msg = decode_mls_message(vector_field("private_message"));
    ASSERT_TRUE(private_msg);
    EXPECT_FALSE(private_msg->public_offsets);
}

TEST(MlsStructs, MessageDecodeLeavesTheRestToTheCaller) {
    Bytes in = vector_field("mls_welcome");
    std::size_t n = in.size();
    in.push_back(0x42);
    in.push_back(0x43);
    auto d = decode_mls_message(in);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->consumed, n);
    EXPECT_EQ(decode<MlsMessage>(in).error(), Error::decode(DecodeError::TrailingBytes));
}

struct Hostile {
    std::string name;
    Bytes bytes;
    DecodeError error;
};

// Real messages from the vector file, each broken in one way.
std::vector<Hostile> hostile_messages() {
    std::vector<Hostile> out;
    Bytes commit = vector_field("public_message_commit");
    Bytes kp = vector_field("mls_key_package");
    Bytes welcome = vector_field("mls_welcome");

    // group_id<V> starts at offset 4 with a one-byte prefix below 64.
    EXPECT_LT(commit[4], 64);
    {
        Bytes b = commit;
        uint8_t n = b[4];
        b[4] = 0x40;
        b.insert(b.begin() + 5, n);
        out.push_back({"non-minimal length", b, DecodeError::NonMinimalLength});
    }
    {
        Bytes b = commit;
        uint8_t n = b[4];
        b[4] = 0xC0;
        Bytes eight = {0, 0, 0, 0, 0, 0, n};
        b.insert(b.begin() + 5, eight.begin(), eight.end());
        out.push_back({"8-byte length form", b, DecodeError::LongLengthForm});
    }
    {
        Bytes b = commit;
        b.push_back(0);
        out.push_back({"trailing byte", b, DecodeError::TrailingBytes});
    }
    {
        Bytes b = kp;  // version and wire format, then the key package's version and suite
        b[6] = 0x00;
        b[7] = 0x08;
        out.push_back({"key package suite 8", b, DecodeError::UnknownCipherSuite});
    }
    {
        Bytes b = welcome;
        b[4] = 0x00;
        b[5] = 0x08;
        out.push_back({"welcome suite 8", b, DecodeError::UnknownCipherSuite});
    }
    {
        Bytes b = kp;
        b[6] = 0x00;
        b[7] = 0x00;
        out.push_back({"key package suite 0", b, DecodeError::UnknownCipherSuite});
    }
    {
        // The group id announces 2^30 - 1 bytes in a short input.
        Bytes b = commit;
        Bytes prefix = {0xBF, 0xFF, 0xFF, 0xFF};
        b.erase(b.begin() + 4);
        b.insert(b.begin() + 4, prefix.begin(), prefix.end());
        out.push_back({"huge group id", b, DecodeError::LengthTooLarge});
    }
    {
        Bytes b = commit;
        b[3] = 0x06;
        out.push_back({"wire format 6", b, DecodeError::UnknownWireFormat});
    }
    {
        Bytes b = commit;
        b[1] = 0x02;
        out.push_back({"version 2", b, DecodeError::UnknownVersion});
    }
    {
        // Sender type: after the group id and the 8-byte epoch.
        Bytes b = commit;
        b[4 + 1 + b[4] + 8] = 5;
        out.push_back({"sender type 5", b, DecodeError::UnknownSenderType});
    }
    return out;
}

TEST(MlsStructs, HostileMessagesAreRefused) {
    auto cases = hostile_messages();
    EXPECT_EQ(cases.size(), 10u);
    for (const auto& c : cases) {
        Result<MlsMessage> d;
        std::size_t largest = largest_allocation_of([&] { d = decode<MlsMessage>(c.bytes); });
        EXPECT_LE(largest, c.bytes.size()) << c.name;
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), Error::decode(c.error)) << c.name;
    }
}

TEST(MlsStructs, BadPresenceBytesAreRefused) {
    // GroupSecrets: joiner_secret<V>, then the presence byte of path_secret.
    Bytes gs = vector_field("group_secrets");
    std::size_t at = 1 + gs[0];
    ASSERT_LT(gs[0], 64);
    ASSERT_LE(gs[at], 1);
    gs[at] = 2;
    EXPECT_EQ(decode<GroupSecrets>(gs).error(), Error::decode(DecodeError::BadPresence));

    // RatchetTree: the first node's presence byte follows the list's size prefix.
    Bytes tree = vector_field("ratchet_tree");
    std::size_t prefix = std::size_t{1} << (tree[0] >> 6);
    ASSERT_EQ(tree[prefix], 1);
    tree[prefix] = 2;
    EXPECT_EQ(decode<RatchetTree>(tree).error(), Error::decode(DecodeError::BadPresence));
}

TEST(MlsStructs, RatchetTreeAnnouncingAGigabyteIsRefused) {
    Bytes tree = vector_field("ratchet_tree");
#if defined(__SANITIZE_ADDRESS__)
    // The hook sees the allocations of a good decode.
    EXPECT_GT(largest_allocation_of([&] { EXPECT_TRUE(decode<RatchetTree>(tree)); }), 0u);
#endif
    std::size_t prefix = std::size_t{1} << (tree[0] >> 6);
    Bytes huge = {0xBF, 0xFF, 0xFF, 0xFF};
    tree.erase(tree.begin(), tree.begin() + static_cast<std::ptrdiff_t>(prefix));
    tree.insert(tree.begin(), huge.begin(), huge.end());
    Result<RatchetTree> d;
    std::size_t largest = largest_allocation_of([&] { d = decode<RatchetTree>(tree); });
    EXPECT_LE(largest, tree.size());
    EXPECT_EQ(d.error(), Error::decode(DecodeError::LengthTooLarge));
}

TEST(MlsStructs, EveryTruncationIsRefused) {
    int inputs = 0;
    for (const char* key :
         {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
          "public_message_proposal", "public_message_commit", "private_message"}) {
        Bytes full = vector_field(key, 1);
        for (std::size_t n = 0; n < full.size(); ++n) {
            ByteView cut(full.data(), n);
            auto d = decode_mls_message(cut);
            ASSERT_FALSE(d) << key << " cut at " << n;
            EXPECT_EQ(d.error().kind, ErrorKind::Decode);
            ++inputs;
        }
    }
    for (const char* key : {"ratchet_tree", "commit", "group_secrets"}) {
        Bytes full = vector_field(key, 1);
        Bytes cut;
        for (std::size_t n = 0; n < full.size(); ++n) {
            cut.assign(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
            bool ok = std::string(key) == "ratchet_tree" ? decode<RatchetTree>(cut).has_value()
                      : std::string(key) == "commit"     ? decode<Commit>(cut).has_value()
                                                         : decode<GroupSecrets>(cut).has_value();
            ASSERT_FALSE(ok) << key << " cut at " << n;
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 1000);
}

Bytes encode_ok(const auto& v) {
    auto e = encode(v);
    EXPECT_TRUE(e);
    return e ? *e : Bytes{};
}

TEST(MlsStructs, PrivateUseCredentialAndSelfRemove) {
    Credential cred{MemberKeyCredential{Bytes(32, 0x5a)}};
    Bytes enc = encode_ok(cred);
    EXPECT_EQ(Bytes(enc.begin(), enc.begin() + 3), hex("f0a120"));
    EXPECT_EQ(*decode<Credential>(enc), cred);
    EXPECT_EQ(cred.credential_type(), kCredentialTypeMemberKey);

    Proposal self_remove{SelfRemove{}};
    EXPECT_EQ(encode_ok(self_remove), hex("000a"));
    EXPECT_EQ(*decode<Proposal>(hex("000a")), self_remove);
    EXPECT_EQ(decode<Proposal>(hex("000a00")).error(), Error::decode(DecodeError::TrailingBytes));

    for (const char* unknown : {"0009", "0000", "f000", "0008"}) {
        EXPECT_EQ(decode<Proposal>(hex(unknown)).error(),
                  Error::decode(DecodeError::UnknownProposalType))
            << unknown;
    }
    for (const char* unknown : {"000300", "0000", "f0a200"}) {
        EXPECT_EQ(decode<Credential>(hex(unknown)).error(),
                  Error::decode(DecodeError::UnknownCredentialType))
            << unknown;
    }
    Credential x509{X509Credential{{hex("0102"), hex("03")}}};
    EXPECT_EQ(encode_ok(x509), hex("0002"
                                   "05"
                                   "020102"
                                   "0103"));
    EXPECT_EQ(*decode<Credential>(hex("0002050201020103")), x509);
}

TEST(MlsStructs, FramingTagsAreChecked) {
    FramedContent fc;
    fc.group_id = hex("aa");
    fc.epoch = 7;
    fc.sender.value = NewMemberCommitSender{};
    fc.content = Proposal{SelfRemove{}};
    PublicMessage pm{fc, hex("5151"), std::nullopt, std::nullopt};
    MlsMessage m{kProtocolVersionMls10, pm};
    Bytes enc = encode_ok(m);
    EXPECT_EQ(*decode<MlsMessage>(enc), m);
    // A non-member sender carries no membership tag and a proposal no confirmation tag.
    EXPECT_EQ(enc, hex("0001"
                       "0001"
                       "01aa"
                       "0000000000000007"
                       "04"
                       "00"
                       "02"
                       "000a"
                       "025151"));

    Bytes bad_content = enc;
    bad_content[4 + 2 + 8 + 1 + 1] = 4;
    EXPECT_EQ(decode<MlsMessage>(bad_content).error(),
              Error::decode(DecodeError::UnknownContentType));

    // Sender kinds 1..4 round-trip; the external sender index is kept.
    for (Sender s : {Sender{MemberSender{3}}, Sender{ExternalSender{9}},
                     Sender{NewMemberProposalSender{}}, Sender{NewMemberCommitSender{}}}) {
        EXPECT_EQ(*decode<Sender>(encode_ok(s)), s);
    }

    PrivateMessage priv{hex("01"), 2, ContentType::Commit, {}, hex("0203"), hex("04")};
    Bytes p = encode_ok(priv);
    p[1 + 1 + 8] = 0;
    EXPECT_EQ(decode<PrivateMessage>(p).error(), Error::decode(DecodeError::UnknownContentType));
}

template <class T>
std::optional<Error> error_of(const char* bytes) {
    auto r = decode<T>(hex(bytes));
    if (r) return std::nullopt;
    return r.error();
}

TEST(MlsStructs, OtherTagsAreChecked) {
    auto is = [](DecodeError e) { return std::optional<Error>(Error::decode(e)); };
    EXPECT_EQ(error_of<Node>("03"), is(DecodeError::UnknownNodeType));
    EXPECT_EQ(error_of<LeafNodeSource>("04"), is(DecodeError::UnknownLeafNodeSource));
    EXPECT_EQ(error_of<PreSharedKeyId>("0300"), is(DecodeError::UnknownPskType));
    EXPECT_EQ(error_of<PreSharedKeyId>("0204000000000000000000"), is(DecodeError::UnknownPskUsage));
    EXPECT_EQ(error_of<ProposalOrRef>("0300"), is(DecodeError::UnknownProposalOrRefType));
    EXPECT_EQ(error_of<Commit>("0002"), is(DecodeError::BadPresence));
    EXPECT_EQ(error_of<ReInit>("00"
                               "0001"
                               "0008"
                               "00"),
              is(DecodeError::UnknownCipherSuite));
    // A list element that runs past the end of its list (3 bytes announced, 2-byte elements).
    EXPECT_EQ(error_of<Capabilities>("03000100"
                                     "00"
                                     "00"
                                     "00"
                                     "00"),
              is(DecodeError::Truncated));
    EXPECT_EQ(error_of<Commit>("0000"), std::nullopt);
}

TEST(MlsStructs, SubStructureDecoders) {
    // The pieces a strict commit decoder takes one by one.
    EXPECT_EQ(*decode<std::vector<Extension>>(hex("07"
                                                  "f0a4"
                                                  "0101"
                                                  "0002"
                                                  "00")),
              (Extensions{{0xF0A4, hex("01")}, {0x0002, {}}}));
    auto proposals =
        decode<std::vector<ProposalOrRef>>(hex("09"
                                               "01"
                                               "0003"
                                               "00000005"
                                               "02"
                                               "00"));
    ASSERT_TRUE(proposals);
    ASSERT_EQ(proposals->size(), 2u);
    EXPECT_EQ(std::get<Remove>(std::get<Proposal>((*proposals)[0].value).value).removed, 5u);
    EXPECT_EQ(std::get<ProposalRef>((*proposals)[1].value).reference, Bytes{});
    EXPECT_EQ(*decode<LeafNodeSource>(hex("03"
                                          "0199")),
              LeafNodeSource{CommitSource{hex("99")}});
    EXPECT_EQ(*decode<Sender>(hex("0100000007")), Sender{MemberSender{7}});
    EXPECT_EQ(decode<Sender>(hex("01000000")).error(), Error::decode(DecodeError::Truncated));
    GroupContext gc{kProtocolVersionMls10,
                    CipherSuite::Mls128DhkemX25519Aes128GcmSha256Ed25519,
                    hex("aa"),
                    3,
                    hex("bb"),
                    hex("cc"),
                    {}};
    EXPECT_EQ(*decode<GroupContext>(encode_ok(gc)), gc);
    EXPECT_EQ(encode_ok(gc), hex("0001"
                                 "0001"
                                 "01aa"
                                 "0000000000000003"
                                 "01bb"
                                 "01cc"
                                 "00"));
}

}  // namespace
}  // namespace velmora::mls
