#include "platform/crypto/spake2.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "testing/testdata.h"

namespace velmora::crypto {
namespace {

constexpr std::string_view kInviter = "velmora-inviter";
constexpr std::string_view kJoiner = "velmora-joiner";

Bytes h(const nlohmann::json& j) {
    return testing::hex(j.get<std::string>());
}
Bytes b(ByteView v) {
    return to_bytes(v);
}

// 64 bytes whose reduction is the given 32-byte little-endian scalar.
Secret<64> wide_scalar(ByteView le) {
    Secret<64> out;
    std::copy(le.begin(), le.end(), out.data());
    return out;
}

Secret<64> pattern(uint8_t seed) {
    Secret<64> out;
    for (std::size_t i = 0; i < 64; ++i) out[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return out;
}

Spake2 start(Spake2Side side, std::string_view password, const Secret<64>& random) {
    auto s = Spake2::start(side, as_bytes(password), as_bytes(kInviter), as_bytes(kJoiner), random);
    if (!s) ADD_FAILURE() << "start failed";
    return std::move(*s);
}

TEST(Spake2, BlindingElementsAndBuildingBlocks) {
    const auto v = testing::read_json("spake2/spake2-ed25519-compat.json");
    EXPECT_EQ(b(spake2_arbitrary_element(as_bytes("M"))), h(v["M"]));
    EXPECT_EQ(b(spake2_arbitrary_element(as_bytes("N"))), h(v["N"]));
    ASSERT_EQ(v["arbitrary_element"].size(), 2u);
    for (const auto& c : v["arbitrary_element"]) {
        EXPECT_EQ(b(spake2_arbitrary_element(h(c["seed"]))), h(c["element"]));
    }
    ASSERT_EQ(v["password_to_scalar"].size(), 2u);
    for (const auto& c : v["password_to_scalar"]) {
        EXPECT_EQ(b(spake2_password_scalar(h(c["password"])).view()), h(c["scalar_le"]));
    }
    ASSERT_EQ(v["transcript_hash"].size(), 2u);
    for (const auto& c : v["transcript_hash"]) {
        auto text = [&](const char* k) { return as_bytes(c[k].get<std::string_view>()); };
        EXPECT_EQ(
            b(spake2_transcript_key(text("password_ascii"), text("idA_ascii"), text("idB_ascii"),
                                    text("X_ascii"), text("Y_ascii"), text("K_ascii"))
                  .view()),
            h(c["key"]));
    }
}

TEST(Spake2, KnownExchanges) {
    const auto v = testing::read_json("spake2/spake2-ed25519-compat.json");
    ASSERT_EQ(v["exchanges"].size(), 2u);
    for (const auto& c : v["exchanges"]) {
        SCOPED_TRACE(c["source"].get<std::string>());
        const Bytes password = h(c["password"]), id_a = h(c["idA"]), id_b = h(c["idB"]);
        EXPECT_EQ(b(spake2_password_scalar(password).view()), h(c["password_scalar_le"]));
        auto a = Spake2::start(Spake2Side::A, password, id_a, id_b,
                               wide_scalar(h(c["x_scalar_side_A_le"])));
        auto bside = Spake2::start(Spake2Side::B, password, id_a, id_b,
                                   wide_scalar(h(c["y_scalar_side_B_le"])));
        ASSERT_TRUE(a && bside);
        EXPECT_EQ(b(a->message()), h(c["message_A"]));
        EXPECT_EQ(b(bside->message()), h(c["message_B"]));
        auto key_a = a->finish(bside->message());
        auto key_b = bside->finish(a->message());
        ASSERT_TRUE(key_a && key_b);
        EXPECT_EQ(b(key_a->view()), h(c["key"]));
        EXPECT_EQ(b(key_b->view()), h(c["key"]));
    }
}

TEST(Spake2, TwoPartiesAgreeOnlyWithTheSamePassword) {
    auto inviter = start(Spake2Side::A, "7-guitarist-revenue", pattern(1));
    auto joiner = start(Spake2Side::B, "7-guitarist-revenue", pattern(2));
    EXPECT_EQ(inviter.message()[0], 0x41);
    EXPECT_EQ(joiner.message()[0], 0x42);
    auto ki = inviter.finish(joiner.message());
    auto kj = joiner.finish(inviter.message());
    ASSERT_TRUE(ki && kj);
    EXPECT_EQ(*ki, *kj);

    // A wrong code is not refused by SPAKE2: both finish, with different keys.
    auto wrong = start(Spake2Side::B, "7-guitarist-revenge", pattern(2));
    auto ki2 = inviter.finish(wrong.message());
    auto kw = wrong.finish(inviter.message());
    ASSERT_TRUE(ki2 && kw);
    EXPECT_FALSE(*ki2 == *kw);
    EXPECT_FALSE(*ki2 == *ki);

    // Other identities give another key too, and fresh randomness other messages.
    auto other_ids = Spake2::start(Spake2Side::B, as_bytes("7-guitarist-revenue"),
                                   as_bytes("velmora-smoke-inviter"),
                                   as_bytes("velmora-smoke-joiner"), pattern(2));
    ASSERT_TRUE(other_ids);
    EXPECT_FALSE(*inviter.finish(other_ids->message()) == *other_ids->finish(inviter.message()));
    EXPECT_NE(start(Spake2Side::B, "7-guitarist-revenue", pattern(3)).message(), joiner.message());
}

TEST(Spake2, RefusesMalformedPeerMessages) {
    auto inviter = start(Spake2Side::A, "pw", pattern(1));
    auto joiner = start(Spake2Side::B, "pw", pattern(2));
    const Spake2Message good = joiner.message();
    auto with_element = [](uint8_t side, ByteView element) {
        return concat({Bytes{side}, element});
    };

    // The identity, an order-2 point, a non-canonical encoding (p + 1 for y = 1), a y with no x on
    // the curve, a valid element moved out of the prime-order group, and the peer's blinding
    // element w*N itself (whose unblinding is the identity).
    Bytes identity(32, 0), order_two(32, 0xff), non_canonical(32, 0xff), no_x(32, 0);
    identity[0] = 1;
    order_two[0] = 0xec;
    order_two[31] = 0x7f;
    non_canonical[0] = 0xee;
    non_canonical[31] = 0x7f;
    no_x[0] = 2;
    ASSERT_NE(crypto_core_ed25519_is_valid_point(good.data() + 1), 0);
    Bytes torsioned(32);
    ASSERT_EQ(crypto_core_ed25519_add(torsioned.data(), good.data() + 1, order_two.data()), 0);
    Bytes w_n(32);
    const auto w = spake2_password_scalar(as_bytes("pw"));
    ASSERT_EQ(crypto_scalarmult_ed25519_noclamp(w_n.data(), w.data(),
                                                spake2_arbitrary_element(as_bytes("N")).data()),
              0);

    Bytes flipped = b(good);
    flipped[5] ^= 0x01;

    struct Case {
        const char* name;
        Bytes message;
        PrimitiveError error;
    };
    const std::vector<Case> cases = {
        {"empty", {}, PrimitiveError::BadLength},
        {"element only", Bytes(good.begin() + 1, good.end()), PrimitiveError::BadLength},
        {"short", Bytes(good.begin(), good.end() - 1), PrimitiveError::BadLength},
        {"long", concat({good, Bytes{0}}), PrimitiveError::BadLength},
        {"own side byte", with_element(0x41, ByteView(good).subspan(1)),
         PrimitiveError::BadPublicKey},
        {"unknown side byte", with_element(0x53, ByteView(good).subspan(1)),
         PrimitiveError::BadPublicKey},
        {"identity", with_element(0x42, identity), PrimitiveError::BadPublicKey},
        {"order two", with_element(0x42, order_two), PrimitiveError::BadPublicKey},
        {"non-canonical", with_element(0x42, non_canonical), PrimitiveError::BadPublicKey},
        {"not on curve", with_element(0x42, no_x), PrimitiveError::BadPublicKey},
        {"outside the group", with_element(0x42, torsioned), PrimitiveError::BadPublicKey},
        {"blinding element", with_element(0x42, w_n), PrimitiveError::BadPublicKey},
    };
    Bytes sum(32);
    ASSERT_NE(crypto_core_ed25519_add(sum.data(), no_x.data(), no_x.data()), 0)
        << "y = 2 must have no x on the curve";
    for (const auto& c : cases) {
        auto key = inviter.finish(c.message);
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error(), c.error) << c.name;
    }
    // A message for side A is refused by side A's peer logic the other way round too.
    EXPECT_EQ(joiner.finish(joiner.message()).error(), PrimitiveError::BadPublicKey);

    // A tampered element that is still a point only changes the key.
    auto tampered = inviter.finish(flipped);
    if (tampered) {
        EXPECT_FALSE(*tampered == *joiner.finish(inviter.message()));
    }
    // The refusals left the state usable.
    EXPECT_EQ(*inviter.finish(good), *joiner.finish(inviter.message()));
}

}  // namespace
}  // namespace velmora::crypto
