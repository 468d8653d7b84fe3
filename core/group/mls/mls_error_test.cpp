#include "core/group/mls/mls_error.h"

#include <gtest/gtest.h>

namespace velmora::group {
namespace {

TEST(MlsError, CarriesTheDisplayTextOnly) {
    const mls::Error errors[] = {mls::Error::decode(mls::DecodeError::Unencodable),
                                 mls::Error::storage(9, "vault corrupted")};
    for (const auto& e : errors) {
        const GroupError g = group_error_from_mls(e);
        ASSERT_EQ(g.kind(), GroupErrorKind::Mls);
        EXPECT_EQ(std::get<gerr::Mls>(g.value).text, e.text());
    }
}

}  // namespace
}  // namespace velmora::group
