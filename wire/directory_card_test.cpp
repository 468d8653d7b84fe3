#include "wire/directory_card.h"

#include <gtest/gtest.h>

#include "wire/invite_link.h"

namespace velmora::wire {
namespace {

Bytes invite_of(InviteKind kind) {
    InviteLinkRecord r;
    r.kind = kind;
    if (kind != InviteKind::Contact) r.commitment = 5;
    return encode_invite_record(r);
}

struct Cards : ::testing::Test {
    crypto::Ed25519KeyPair key = crypto::ed25519_generate();
    DirectoryCardFields live(uint64_t stamp = 10) {
        DirectoryCardFields f;
        f.card_key = key.public_key;
        f.stamp = stamp;
        f.title = "Birdwatchers";
        f.tag = 3;
        f.invite = invite_of(InviteKind::DirectoryListing);
        return f;
    }
    DirectoryCardFields withdrawn(uint64_t stamp) {
        DirectoryCardFields f;
        f.card_key = key.public_key;
        f.stamp = stamp;
        f.withdrawn = 1;
        return f;
    }
    Bytes sign(const DirectoryCardFields& f) {
        Bytes b = directory_card_body(f);
        append(b, sign_labelled(key, "velmora/directory/card/v1", b));
        return b;
    }
    std::optional<WireErrorKind> error(const DirectoryCardFields& f) {
        auto r = parse_directory_card(sign(f));
        if (r) return std::nullopt;
        return r.error().kind;
    }
};

TEST_F(Cards, FormsAndBounds) {
    auto ok = parse_directory_card(sign(live()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->fields.title, "Birdwatchers");
    EXPECT_EQ(error(withdrawn(3)), std::nullopt);
    struct Case {
        const char* what;
        void (*change)(DirectoryCardFields&);
        std::optional<WireErrorKind> want;
    };
    const Case cases[] = {
        {"empty title", [](auto& f) { f.title.clear(); }, WireErrorKind::BadLength},
        {"101-byte title", [](auto& f) { f.title.assign(101, 't'); }, WireErrorKind::TooLong},
        {"100-byte title", [](auto& f) { f.title.assign(100, 't'); }, std::nullopt},
        {"group invite", [](auto& f) { f.invite = invite_of(InviteKind::Group); },
         WireErrorKind::BadLength},
        {"contact invite", [](auto& f) { f.invite = invite_of(InviteKind::Contact); },
         WireErrorKind::BadLength},
        {"empty invite", [](auto& f) { f.invite.clear(); }, WireErrorKind::Truncated},
        {"tag 10", [](auto& f) { f.tag = 10; }, WireErrorKind::TooLong},
        {"withdrawn 2", [](auto& f) { f.withdrawn = 2; }, WireErrorKind::BadLength},
        {"withdrawn with tag", [](auto& f) { f = {f.card_key, {}, {}, 1, 1, "", 3, {}}; },
         WireErrorKind::BadLength},
        {"withdrawn with invite", [](auto& f) { f = {f.card_key, {}, {}, 1, 1, "", 0, {1}}; },
         WireErrorKind::BadLength},
    };
    for (const auto& c : cases) {
        auto f = live();
        c.change(f);
        EXPECT_EQ(error(f), c.want) << c.what;
    }
}

TEST_F(Cards, HostileBytes) {
    Bytes good = sign(live());
    EXPECT_EQ(parse_directory_card(Bytes(598, 1)).error().kind, WireErrorKind::TooLong);
    EXPECT_EQ(parse_directory_card(ByteView(good).first(137)).error().kind,
              WireErrorKind::Truncated);
    EXPECT_EQ(parse_directory_card({}).error().kind, WireErrorKind::Truncated);
    EXPECT_EQ(parse_directory_card(Bytes{9}).error(), WireError::version(9));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(parse_directory_card(longer).error().kind, WireErrorKind::BadLength);
    Bytes body = directory_card_body(live());
    append(body, crypto::ed25519_sign(key, body));
    EXPECT_EQ(parse_directory_card(body).error().kind, WireErrorKind::BadSignature);
    SignedWriter w;  // an invite length of 291
    w.bytes(ByteView(good).first(138));
    w.str("t");
    w.u8(0);
    w.varint(291);
    EXPECT_EQ(parse_directory_card(w.buffer()).error().kind, WireErrorKind::TooLong);
}

TEST_F(Cards, SizeTags) {
    const std::pair<uint64_t, uint8_t> table[] = {{0, 0}, {1, 0},    {2, 1},   {3, 1},
                                                  {4, 2}, {1000, 9}, {5000, 9}};
    for (auto [n, tag] : table) EXPECT_EQ(directory_size_tag(n), tag) << n;
}

TEST_F(Cards, StoreKeepsTheNewestAndHonoursWithdrawals) {
    auto card = [&](const DirectoryCardFields& f) { return *parse_directory_card(sign(f)); };
    for (bool newer_first : {false, true}) {
        DirectoryCardStore store;
        store.offer(card(live(newer_first ? 11 : 10)));
        store.offer(card(live(newer_first ? 10 : 11)));
        ASSERT_NE(store.find(key.public_key), nullptr);
        EXPECT_EQ(store.find(key.public_key)->fields.stamp, 11u);
    }
    DirectoryCardStore store;
    auto first = live(11);
    first.title = "first";
    EXPECT_TRUE(store.offer(card(first)));
    EXPECT_FALSE(store.offer(card(live(11))));
    EXPECT_EQ(store.find(key.public_key)->fields.title, "first");
    EXPECT_FALSE(store.offer(card(withdrawn(5))));
    EXPECT_EQ(store.size(), 1u);
    EXPECT_TRUE(store.offer(card(withdrawn(12))));
    EXPECT_EQ(store.find(key.public_key), nullptr);
    EXPECT_FALSE(store.offer(card(live(11))));  // older than the withdrawal
    EXPECT_TRUE(store.offer(card(live(13))));
    EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace velmora::wire
