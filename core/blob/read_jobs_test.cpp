#include "core/blob/read_jobs.h"

#include <gtest/gtest.h>

namespace velmora::blob {
namespace {

struct Reader final : BoundedBlobReader {
    uint64_t size = 100;
    vault::VaultResult<SecretBytes> read_blob_bounded(const BlobRef&,
                                                      uint64_t bound) const override {
        if (size > bound) return vault::corrupt();
        return SecretBytes(size, 0x77);
    }
};
struct Work final : PictureWork {
    mutable int calls = 0;
    mutable bool normalised = false;
    vault::VaultResult<Picture> normalize_received_image(ByteView b, uint16_t,
                                                         uint16_t) const override {
        ++calls;
        normalised = true;
        return Picture{Bytes(b.begin(), b.end()), "image/png"};
    }
    vault::VaultResult<Picture> prepare_picture(ByteView b, uint16_t, uint16_t) const override {
        ++calls;
        return Picture{Bytes(b.begin(), b.begin() + 1), "image/webp"};
    }
};

TEST(PictureReadJob, ModesAndBound) {
    Reader reader;
    Work work;
    PictureReadRequest req;
    req.bound = 1000;
    req.no_picture_work = 1;
    auto none = picture_read_job(req, reader, work);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(work.calls, 0);

    req.no_picture_work = 0;
    req.received = 1;
    auto pic = picture_read_job(req, reader, work);
    ASSERT_TRUE(pic && *pic);
    EXPECT_TRUE(work.normalised);
    EXPECT_EQ((*pic)->mime, "image/png");
    req.received = 0;
    EXPECT_EQ((*picture_read_job(req, reader, work))->mime, "image/webp");

    // Over the bound: the read's error, and no picture work.
    req.bound = 99;
    const int before = work.calls;
    EXPECT_FALSE(picture_read_job(req, reader, work));
    EXPECT_EQ(work.calls, before);
}

}  // namespace
}  // namespace velmora::blob
