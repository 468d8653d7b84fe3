#include "core/dm/scope.h"

#include <gtest/gtest.h>

#include "core/dm/test_support.h"
#include "platform/crypto/blake3.h"

namespace velmora::dm {
namespace {

using test::run32;

ByteView txt(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// A scope as written out from its definition, with the label copied here.
ByteArray<32> scope_by_hand(std::string_view label, ByteView material) {
    Secret<32> k = crypto::blake3_derive_key(label, material);
    return crypto::blake3_keyed(k.array(), txt("s"));
}

TEST(DmScope, DerivationsFollowTheirLabels) {
    Secret<32> pair = run32(0x20);
    EXPECT_EQ(scope_pair_id(pair), scope_by_hand("velmora/scope/pair/v1", pair.view()));
    ByteArray<32> st = run32(0x40).array();
    EXPECT_EQ(derive_ik_scope(st), crypto::blake3(concat({txt("velmora/scope/ik/v1"), st})));

    ByteArray<16> secret{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    Secret<32> root = derive_contact_root(secret);
    EXPECT_EQ(root, crypto::blake3_derive_key("velmora/contact/root/v1", secret));
    EXPECT_EQ(derive_contact_psk(root),
              crypto::blake3_derive_key("velmora/contact/psk/v1", root.view()));
    ByteArray<32> scope = scope_by_hand("velmora/scope/contact/v1", root.view());
    EXPECT_EQ(derive_contact_scope(root), scope);
    ByteArray<16> link = derive_link_id(secret);
    EXPECT_TRUE(std::equal(link.begin(), link.end(), scope.begin()));
    // The other side of the link derives the same from the same secret.
    ByteArray<16> copy = secret;
    EXPECT_EQ(derive_link_id(copy), link);
    EXPECT_EQ(derive_contact_psk(derive_contact_root(copy)), derive_contact_psk(root));
}

TEST(DmScope, MessageIdForms) {
    Id32 a = Id32::from(run32(0x01).view()), b = Id32::from(run32(0x90).view());
    ByteArray<16> nonce{};
    nonce[0] = 0x42;
    auto by_hand = [&](Bytes form, const Id32& author) {
        return crypto::blake3(concat({txt("velmora/msgid/v1"), form, author, nonce}));
    };
    // Direct: 0x02 and the smaller Ghost id first, whoever builds it.
    Bytes direct = concat({Bytes{0x02}, a, b});
    EXPECT_EQ(derive_message_id(wire::ConvDm{b}, a, a, nonce), by_hand(direct, a));
    EXPECT_EQ(derive_message_id(wire::ConvDm{a}, b, a, nonce), by_hand(direct, a));
    Id32 group = Id32::from(run32(0x60).view());
    Bytes channel = concat({Bytes{0x01}, group, Bytes{0, 0, 1, 2}});
    EXPECT_EQ(derive_message_id(wire::ConvChannel{group, 258}, a, b, nonce), by_hand(channel, b));
    Bytes notes = concat({Bytes{0x03}, a});
    EXPECT_EQ(derive_message_id(wire::ConvMe{}, a, a, nonce), by_hand(notes, a));
}

}  // namespace
}  // namespace velmora::dm
