#include "core/group/store/id_text.h"

#include <gtest/gtest.h>

namespace velmora::group::store {
namespace {

TEST(IdText16, Base58Text) {
    // Sixteen zero bytes are sixteen times the character 1.
    Bytes zeros{16};
    append(zeros, as_bytes("1111111111111111"));
    auto z = decode<IdText16>(zeros);
    ASSERT_TRUE(z.has_value());
    EXPECT_TRUE(z->id.is_zero());
    EXPECT_EQ(encode(IdText16{}), zeros);

    Id16 id{};
    for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<uint8_t>(i * 17 + 3);
    auto back = decode<IdText16>(encode(IdText16{id}));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, id);

    for (const char* bad : {"111111111111111", "11111111111111111", "0OIl"}) {
        Bytes text{static_cast<uint8_t>(std::string_view(bad).size())};
        append(text, as_bytes(bad));
        EXPECT_FALSE(decode<IdText16>(text).has_value()) << bad;
    }
}

}  // namespace
}  // namespace velmora::group::store
