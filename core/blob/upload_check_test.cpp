#include "core/blob/upload_check.h"

#include <gtest/gtest.h>

namespace velmora::blob {
namespace {

TEST(UploadChecks, StepsInTheirOrder) {
    const std::optional<ByteArray<16>> id = ByteArray<16>{1};
    const std::optional<Bytes> bytes = Bytes{1, 2};
    const std::optional<Bytes> empty = Bytes{};
    const UploadRefusal gone{UploadRefusalKind::NotFound,
                             "That file is no longer on its way here. Send it again."};
    const UploadRefusal no_bytes{UploadRefusalKind::InvalidInput, "That piece has no bytes."};
    const struct {
        const char* step;
        std::optional<ByteArray<16>> staged;
        std::optional<Bytes> piece;
        std::optional<UploadRefusal> want;
    } cases[] = {
        {"segment", std::nullopt, std::nullopt, gone},
        {"index", id, std::nullopt, no_bytes},
        {"begin", std::nullopt, std::nullopt, no_bytes},
        {"begin", std::nullopt, bytes, std::nullopt},
        {"finish", id, std::nullopt, std::nullopt},
        {"abort", id, std::nullopt, std::nullopt},
        {"abort", std::nullopt, bytes, gone},
        {"segment", id, empty, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = check_upload_step(c.step, c.staged, c.piece);
        if (c.want) {
            ASSERT_FALSE(r) << c.step;
            EXPECT_EQ(r.error(), *c.want) << c.step;
        } else {
            EXPECT_TRUE(r) << c.step;
        }
    }
    EXPECT_EQ(*require_staged_id(id), *id);
    EXPECT_EQ(require_piece_bytes(bytes)->data(), bytes->data());  // a view, no copy
}

}  // namespace
}  // namespace velmora::blob
