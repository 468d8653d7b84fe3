// The blocking-pool jobs of blob and picture reads: each owns its request and the store handle
// it needs, runs off the node thread, and answers once; a node that stopped waiting loses
// nothing but the answer.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/secret.h"
#include "core/blob/rows.h"
#include "core/blob/stage.h"
#include "core/env/env.h"

namespace velmora::blob {

// The whole of a stored blob up to a byte bound (refused above it).
class BoundedBlobReader {
  public:
    virtual ~BoundedBlobReader() = default;
    virtual vault::VaultResult<SecretBytes> read_blob_bounded(const BlobRef& ref,
                                                              uint64_t bound) const = 0;
};

struct Picture {
    Bytes bytes;
    std::string mime;
};
// Decoding and re-encoding a picture within a largest width and height.
class PictureWork {
  public:
    virtual ~PictureWork() = default;
    virtual vault::VaultResult<Picture> normalize_received_image(ByteView bytes, uint16_t width,
                                                                 uint16_t height) const = 0;
    virtual vault::VaultResult<Picture> prepare_picture(ByteView bytes, uint16_t width,
                                                        uint16_t height) const = 0;
};

// Taking a staged attachment (its file, reference and index) out of the staged blob table.
class StagedAttachmentTaker {
  public:
    virtual ~StagedAttachmentTaker() = default;
    virtual vault::VaultResult<StagedBlob> take_staged_attachment(const ByteArray<16>& id) = 0;
};

struct PictureReadRequest {
    BlobRef ref;
    uint64_t bound = 0;
    uint16_t no_picture_work = 0;  // non-zero: answer without picture work
    uint16_t max_width = 0;
    uint16_t max_height = 0;
    uint8_t received = 0;  // non-zero: a picture from a peer (normalise), else prepare
};

// The job bodies, as the pool runs them. The bytes read for a picture live in a wiping buffer,
// zeroed over their whole capacity when released, whatever the outcome.
vault::VaultResult<std::optional<Picture>> picture_read_job(const PictureReadRequest& req,
                                                            const BoundedBlobReader& reader,
                                                            const PictureWork& work);
vault::VaultResult<SecretBytes> blob_read_job(const BlobRef& ref, uint64_t bound,
                                              const BoundedBlobReader& reader);
vault::VaultResult<Bytes> blob_range_job(const BlobStore& store, const BlobRef& ref,
                                         const Bytes& index, uint64_t start, uint64_t length);
vault::VaultResult<StagedBlob> staged_take_job(const ByteArray<16>& id,
                                               StagedAttachmentTaker& taker);

// The same on the environment's blocking pool, the node awaiting the answer.
asio::awaitable<vault::VaultResult<std::optional<Picture>>> run_picture_read(
    env::EnvHandle env, PictureReadRequest req, std::shared_ptr<const BoundedBlobReader> reader,
    std::shared_ptr<const PictureWork> work);
asio::awaitable<vault::VaultResult<Bytes>> run_blob_range(env::EnvHandle env,
                                                          std::shared_ptr<const BlobStore> store,
                                                          BlobRef ref, Bytes index, uint64_t start,
                                                          uint64_t length);
// The taker is shared with the job, so a caller that stops waiting leaves it alive until the job
// has run; the answer is then dropped.
asio::awaitable<vault::VaultResult<StagedBlob>> run_staged_take(
    env::EnvHandle env, std::shared_ptr<StagedAttachmentTaker> taker, ByteArray<16> id);

}  // namespace velmora::blob
