#include "core/blob/read_jobs.h"

#include "core/env/timeout.h"

namespace velmora::blob {

vault::VaultResult<std::optional<Picture>> picture_read_job(const PictureReadRequest& req,
                                                            const BoundedBlobReader& reader,
                                                            const PictureWork& work) {
    using Out = vault::VaultResult<std::optional<Picture>>;
    auto bytes = reader.read_blob_bounded(req.ref, req.bound);
    if (!bytes) return std::unexpected(bytes.error());
    if (req.no_picture_work != 0) return Out(std::nullopt);
    auto pic = req.received != 0
                   ? work.normalize_received_image(view(*bytes), req.max_width, req.max_height)
                   : work.prepare_picture(view(*bytes), req.max_width, req.max_height);
    if (!pic) return std::unexpected(pic.error());
    return Out(std::move(*pic));
}

vault::VaultResult<SecretBytes> blob_read_job(const BlobRef& ref, uint64_t bound,
                                              const BoundedBlobReader& reader) {
    return reader.read_blob_bounded(ref, bound);
}

vault::VaultResult<Bytes> blob_range_job(const BlobStore& store, const BlobRef& ref,
                                         const Bytes& index, uint64_t start, uint64_t length) {
    return read_blob_range(store, ref, index, start, length);
}

vault::VaultResult<StagedBlob> staged_take_job(const ByteArray<16>& id,
                                               StagedAttachmentTaker& taker) {
    return taker.take_staged_attachment(id);
}

asio::awaitable<vault::VaultResult<std::optional<Picture>>> run_picture_read(
    env::EnvHandle env, PictureReadRequest req, std::shared_ptr<const BoundedBlobReader> reader,
    std::shared_ptr<const PictureWork> work) {
    // Named, not a temporary inside the co_await: see run_staged_take.
    auto job = [req = std::move(req), reader = std::move(reader), work = std::move(work)] {
        return picture_read_job(req, *reader, *work);
    };
    auto out = co_await env::env_blocking(std::move(env), std::move(job));
    co_return out;
}

asio::awaitable<vault::VaultResult<Bytes>> run_blob_range(env::EnvHandle env,
                                                          std::shared_ptr<const BlobStore> store,
                                                          BlobRef ref, Bytes index, uint64_t start,
                                                          uint64_t length) {
    auto job = [store = std::move(store), ref = std::move(ref), index = std::move(index), start,
                length] { return blob_range_job(*store, ref, index, start, length); };
    auto out = co_await env::env_blocking(std::move(env), std::move(job));
    co_return out;
}

asio::awaitable<vault::VaultResult<StagedBlob>> run_staged_take(
    env::EnvHandle env, std::shared_ptr<StagedAttachmentTaker> taker, ByteArray<16> id) {
    // The job is a named local: g++ 12 may destroy a capturing temporary inside a co_await
    // expression twice.
    auto job = [taker = std::move(taker), id] { return staged_take_job(id, *taker); };
    auto out = co_await env::env_blocking(std::move(env), std::move(job));
    co_return out;
}

}  // namespace velmora::blob
