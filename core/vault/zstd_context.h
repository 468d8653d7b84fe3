// zstd contexts in memory the vault owns. A context is put back, after every use, to the bytes a
// fresh initialisation wrote, so no row plaintext outlives the call that handled it and zstd holds
// no memory of its own that could be released unwiped.
//
// Running the initialiser again would give the same bytes, but zstd probes the CPU on every
// initialisation and under virtualisation each probe traps to the hypervisor (some 15-20 us a
// row, measured); restoring the bytes at the same address is that fresh context without the
// probe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"

namespace velmora::vault {

class WipedContext {
  public:
    // zstd's static initialiser of one context type: the context over the workspace, or null.
    using Init = void* (*)(void* workspace, std::size_t size);

    // The workspace is never resized: a context's own pointers refer to its address. Its pages
    // come zeroed from the system and are touched only as far as a row's context reaches.
    WipedContext(std::size_t capacity, Init init);
    WipedContext(const WipedContext&) = delete;
    WipedContext& operator=(const WipedContext&) = delete;
    ~WipedContext();

    // A fresh context over the first `size` bytes of the workspace; null when it does not fit.
    void* fresh(std::size_t size);
    // Rewrites every byte the context may have written: afterwards the workspace holds the
    // initialised context and zeros, nothing of the rows it handled.
    void scrub() noexcept;

    ByteView workspace() const noexcept { return ByteView(workspace_, capacity_); }

  private:
    // What initialising a context over `size` zeroed bytes wrote: the bytes up to the last one
    // that is not zero. Addresses and settings only, taken before any row was seen.
    struct Image {
        std::size_t size;
        void* ctx;
        Bytes bytes;
    };

    void* first_init(std::size_t size);
    std::size_t current_length() const noexcept;

    Init init_;
    uint8_t* workspace_;
    std::size_t capacity_;
    std::size_t reached_ = 0;    // the most of the workspace any context spanned
    std::vector<Image> images_;  // one per workspace size in use: a handful of row size classes
    std::size_t current_;  // the image the workspace holds; none (all zeros) when past the end
};

// Hands a fresh context out and scrubs it when the call that used it ends, on every path.
class ContextLease {
  public:
    ContextLease(WipedContext& w, std::size_t size) : w_(w), ctx_(w.fresh(size)) {}
    ContextLease(const ContextLease&) = delete;
    ContextLease& operator=(const ContextLease&) = delete;
    ~ContextLease() { w_.scrub(); }
    void* get() const noexcept { return ctx_; }

  private:
    WipedContext& w_;
    void* ctx_;
};

// This thread's contexts, made on first use: a compression context with room for the vault's
// compression level at any row size, and a decompression context.
WipedContext& thread_compressor();
WipedContext& thread_decompressor();

// The compression level of row bodies, and the workspace a compression context needs for
// bodies of this many bytes.
inline constexpr int kZstdLevel = 3;
std::size_t compressor_size_for(std::size_t body_bytes);
std::size_t decompressor_size();

}  // namespace velmora::vault
