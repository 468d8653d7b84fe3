#include "core/vault/zstd_context.h"

// The static-context API: zstd works in a caller's memory and never allocates.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velmora::vault {

WipedContext::WipedContext(std::size_t capacity, Init init)
    : init_(init),
      workspace_(static_cast<uint8_t*>(std::calloc(capacity, 1))),
      capacity_(workspace_ ? capacity : 0),
      current_(SIZE_MAX) {}

WipedContext::~WipedContext() {
    secure_wipe(workspace_, reached_);
    std::free(workspace_);
}

std::size_t WipedContext::current_length() const noexcept {
    return current_ < images_.size() ? images_[current_].bytes.size() : 0;
}

void* WipedContext::fresh(std::size_t size) {
    if (size > capacity_) return nullptr;
    auto it = std::find_if(images_.begin(), images_.end(),
                           [&](const Image& i) { return i.size == size; });
    if (it == images_.end()) return first_init(size);
    const auto index = static_cast<std::size_t>(it - images_.begin());
    if (index != current_) {
        // Past the current image the workspace is all zeros: only its length needs clearing.
        const std::size_t before = current_length();
        std::memcpy(workspace_, it->bytes.data(), it->bytes.size());
        if (before > it->bytes.size())
            secure_wipe(workspace_ + it->bytes.size(), before - it->bytes.size());
        current_ = index;
    }
    return it->ctx;
}

void WipedContext::scrub() noexcept {
    if (current_ >= images_.size()) return;
    const Image& i = images_[current_];
    std::memcpy(workspace_, i.bytes.data(), i.bytes.size());
    secure_wipe(workspace_ + i.bytes.size(), i.size - i.bytes.size());
}

void* WipedContext::first_init(std::size_t size) {
    secure_wipe(workspace_, current_length());
    current_ = SIZE_MAX;
    reached_ = std::max(reached_, size);
    void* ctx = init_(workspace_, size);
    if (!ctx) {
        secure_wipe(workspace_, size);
        return nullptr;
    }
    std::size_t used = size;
    while (used > 0 && workspace_[used - 1] == 0) --used;
    images_.push_back(Image{size, ctx, Bytes(workspace_, workspace_ + used)});
    current_ = images_.size() - 1;
    return ctx;
}

WipedContext& thread_compressor() {
    // zstd's estimate for a level covers every source size.
    thread_local WipedContext c(ZSTD_estimateCCtxSize(kZstdLevel), [](void* w, std::size_t n) {
        return static_cast<void*>(ZSTD_initStaticCCtx(w, n));
    });
    return c;
}

WipedContext& thread_decompressor() {
    thread_local WipedContext d(decompressor_size(), [](void* w, std::size_t n) {
        return static_cast<void*>(ZSTD_initStaticDCtx(w, n));
    });
    return d;
}

std::size_t compressor_size_for(std::size_t body_bytes) {
    // The parameters zstd picks for a source of this size, so small rows get small tables.
    return ZSTD_estimateCCtxSize_usingCParams(ZSTD_getCParams(kZstdLevel, body_bytes, 0));
}

std::size_t decompressor_size() {
    return ZSTD_estimateDCtxSize();
}

}  // namespace velmora::vault
