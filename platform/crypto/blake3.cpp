#include "platform/crypto/blake3.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "platform/crypto/blake3_impl.h"

namespace velmora::crypto {

using namespace blake3_impl;

namespace blake3_impl {

namespace {

constexpr uint32_t rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline void g(uint32_t* v, int a, int b, int c, int d, uint32_t x, uint32_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + y;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

}  // namespace

void compress_portable(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
                       uint64_t counter, uint8_t flags, uint32_t out[16]) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
    uint32_t v[16] = {cv[0],
                      cv[1],
                      cv[2],
                      cv[3],
                      cv[4],
                      cv[5],
                      cv[6],
                      cv[7],
                      kIv[0],
                      kIv[1],
                      kIv[2],
                      kIv[3],
                      static_cast<uint32_t>(counter),
                      static_cast<uint32_t>(counter >> 32),
                      block_len,
                      flags};
#pragma GCC unroll 7
    for (const auto& s : kSchedule) {
        g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = v[i] ^ v[i + 8];
        out[i + 8] = v[i + 8] ^ cv[i];
    }
}

void compress(const uint32_t cv[8], const uint8_t block[kBlockLen], uint8_t block_len,
              uint64_t counter, uint8_t flags, uint32_t out[16]) {
    if (blake3_backend() >= Blake3Backend::Sse41) {
        compress_sse41(cv, block, block_len, counter, flags, out);
    } else {
        compress_portable(cv, block, block_len, counter, flags, out);
    }
}

}  // namespace blake3_impl

namespace {

std::atomic<Blake3Backend> g_limit{Blake3Backend::Avx2};

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
bool has_sse41() {
    static const bool yes = __builtin_cpu_supports("sse4.1");
    return yes;
}

void hash_one(const uint8_t* input, std::size_t blocks, const uint32_t key[8], uint64_t counter,
              uint8_t flags, uint8_t flags_start, uint8_t flags_end, uint8_t out[32]) {
    uint32_t cv[8], full[16];
    std::memcpy(cv, key, sizeof cv);
    uint8_t block_flags = flags | flags_start;
    for (std::size_t b = 0; b < blocks; ++b) {
        if (b + 1 == blocks) block_flags |= flags_end;
        compress(cv, input + b * kBlockLen, kBlockLen, counter, block_flags, full);
        std::memcpy(cv, full, sizeof cv);
        block_flags = flags;
    }
    for (int i = 0; i < 8; ++i) store32(out + 4 * i, cv[i]);
}

void hash_many(const uint8_t* const* inputs, std::size_t count, std::size_t blocks,
               const uint32_t key[8], uint64_t counter, bool increment_counter, uint8_t flags,
               uint8_t flags_start, uint8_t flags_end, uint8_t* out) {
    const Blake3Backend backend = blake3_backend();
    if (backend == Blake3Backend::Avx2) {
        for (; count >= 8; count -= 8, inputs += 8, out += 8 * 32) {
            hash8_avx2(inputs, blocks, key, counter, increment_counter, flags, flags_start,
                       flags_end, out);
            if (increment_counter) counter += 8;
        }
    }
    if (backend >= Blake3Backend::Sse41) {
        for (; count >= 4; count -= 4, inputs += 4, out += 4 * 32) {
            hash4_sse41(inputs, blocks, key, counter, increment_counter, flags, flags_start,
                        flags_end, out);
            if (increment_counter) counter += 4;
        }
    }
    for (; count > 0; --count, ++inputs, out += 32) {
        hash_one(*inputs, blocks, key, counter, flags, flags_start, flags_end, out);
        if (increment_counter) ++counter;
    }
}

// Subtrees hashed in one go are at most this many chunks; larger inputs are several subtrees
// joined through the chaining-value stack, which keeps the scratch space on the stack small.
constexpr std::size_t kMaxSubtreeChunks = 64;

// Chaining value of a whole subtree of `chunks` (a power of two) chunks starting at chunk
// number `counter`: all chunks side by side, then each level of parents side by side.
void hash_subtree(const uint8_t* input, std::size_t chunks, const uint32_t key[8], uint64_t counter,
                  uint8_t flags, uint8_t out[32]) {
    const uint8_t* ptrs[kMaxSubtreeChunks] = {};
    uint8_t a[kMaxSubtreeChunks * 32], b[kMaxSubtreeChunks * 16];
    for (std::size_t i = 0; i < chunks; ++i) ptrs[i] = input + i * kChunkLen;
    hash_many(ptrs, chunks, kBlocksPerChunk, key, counter, true, flags, kChunkStart, kChunkEnd,
              chunks == 1 ? out : a);
    uint8_t* cur = a;
    uint8_t* next = b;
    for (std::size_t n = chunks / 2; n >= 1; n /= 2) {
        for (std::size_t i = 0; i < n; ++i) ptrs[i] = cur + i * kBlockLen;
        hash_many(ptrs, n, 1, key, 0, false, flags | kParent, 0, 0, n == 1 ? out : next);
        std::swap(cur, next);
    }
    // Chaining values of a keyed hash say something about its key.
    secure_wipe(a, sizeof a);
    secure_wipe(b, sizeof b);
}

// What the root or any node needs before its last compression: with kRoot it gives output
// bytes, without it the chaining value.
struct Output {
    uint32_t cv[8];
    uint8_t block[kBlockLen];
    uint8_t block_len;
    uint64_t counter;
    uint8_t flags;

    void chaining_value(uint8_t out[32]) const {
        uint32_t full[16];
        compress(cv, block, block_len, counter, flags, full);
        for (int i = 0; i < 8; ++i) store32(out + 4 * i, full[i]);
    }

    void root_bytes(uint8_t* out, std::size_t n, uint64_t seek) const {
        if (n == 32 && seek == 0) {
            uint32_t full[16];
            compress(cv, block, block_len, 0, flags | kRoot, full);
            for (int i = 0; i < 8; ++i) store32(out + 4 * i, full[i]);
            secure_wipe(full, sizeof full);
            return;
        }
        uint64_t block_index = seek / kBlockLen;
        std::size_t skip = seek % kBlockLen;
        uint32_t full[16];
        uint8_t bytes[kBlockLen];
        while (n > 0) {
            compress(cv, block, block_len, block_index, flags | kRoot, full);
            for (int i = 0; i < 16; ++i) store32(bytes + 4 * i, full[i]);
            std::size_t take = std::min(n, kBlockLen - skip);
            std::memcpy(out, bytes + skip, take);
            out += take;
            n -= take;
            skip = 0;
            ++block_index;
        }
        secure_wipe(bytes, sizeof bytes);
    }
};

Output parent_output(const uint8_t left[32], const uint8_t right[32], const uint32_t key[8],
                     uint8_t flags) {
    Output o{};
    std::memcpy(o.cv, key, sizeof o.cv);
    std::memcpy(o.block, left, 32);
    std::memcpy(o.block + 32, right, 32);
    o.block_len = kBlockLen;
    o.counter = 0;
    o.flags = flags | kParent;
    return o;
}

// The chunk being filled. Its last block stays buffered until more input shows that it is not
// the chunk's last, because the last block is compressed with kChunkEnd (and maybe kRoot).
struct ChunkState {
    uint32_t cv[8];
    uint64_t counter;
    uint8_t buf[kBlockLen];
    uint8_t buf_len;
    uint8_t blocks_done;
    uint8_t flags;

    void reset(const uint32_t key[8], uint64_t chunk_counter) {
        std::memcpy(cv, key, sizeof cv);
        counter = chunk_counter;
        std::memset(buf, 0, sizeof buf);
        buf_len = 0;
        blocks_done = 0;
    }

    std::size_t len() const { return blocks_done * kBlockLen + buf_len; }
    uint8_t start_flag() const { return blocks_done == 0 ? kChunkStart : 0; }

    void compress_block(const uint8_t* block) {
        uint32_t full[16];
        compress(cv, block, kBlockLen, counter, flags | start_flag(), full);
        std::memcpy(cv, full, sizeof cv);
        ++blocks_done;
    }

    // At most kChunkLen - len() bytes.
    void update(const uint8_t* in, std::size_t n) {
        if (buf_len > 0) {
            std::size_t take = std::min(n, kBlockLen - buf_len);
            std::memcpy(buf + buf_len, in, take);
            buf_len = static_cast<uint8_t>(buf_len + take);
            in += take;
            n -= take;
            if (n == 0) return;
            compress_block(buf);
            buf_len = 0;
        }
        for (; n > kBlockLen; in += kBlockLen, n -= kBlockLen) compress_block(in);
        std::memcpy(buf, in, n);
        buf_len = static_cast<uint8_t>(n);
    }

    Output output() const {
        Output o{};
        std::memcpy(o.cv, cv, sizeof o.cv);
        std::memcpy(o.block, buf, buf_len);
        o.block_len = buf_len;
        o.counter = counter;
        o.flags = flags | start_flag() | kChunkEnd;
        return o;
    }
};

}  // namespace

// The chaining-value stack holds one subtree per set bit of the number of finished chunks,
// largest first; 2^64 bytes of input have at most 2^54 chunks.
struct Blake3::State {
    uint32_t key[8];
    uint8_t flags;
    ChunkState chunk;
    uint8_t stack_len;
    uint8_t stack_used;  // high-water mark, so that wipe() also reaches merged-away entries
    uint8_t stack[54][32];

    void init(const uint32_t k[8], uint8_t mode_flags) {
        std::memcpy(key, k, sizeof key);
        flags = mode_flags;
        chunk.flags = mode_flags;
        chunk.reset(key, 0);
        stack_len = 0;
        stack_used = 0;
    }

    // Adds the chaining value of a finished subtree of 2^level chunks ending at chunk number
    // `end` (exclusive). More input follows, so none of the parents made here is the root.
    void push_subtree(uint8_t cv[32], uint64_t end, int level) {
        for (uint64_t total = end >> level; (total & 1) == 0; total >>= 1) {
            --stack_len;
            parent_output(stack[stack_len], cv, key, flags).chaining_value(cv);
        }
        std::memcpy(stack[stack_len], cv, 32);
        ++stack_len;
        stack_used = std::max(stack_used, stack_len);
    }

    void update(const uint8_t* in, std::size_t n) {
        if (n == 0) return;
        if (chunk.len() > 0) {
            std::size_t take = std::min(n, kChunkLen - chunk.len());
            chunk.update(in, take);
            in += take;
            n -= take;
            if (n == 0) return;
            uint8_t cv[32];
            chunk.output().chaining_value(cv);
            push_subtree(cv, chunk.counter + 1, 0);
            chunk.reset(key, chunk.counter + 1);
        }
        // Whole aligned subtrees, always leaving at least one byte for the chunk state so that
        // the root is made only by finalize.
        while (n > kChunkLen) {
            uint64_t start = chunk.counter;
            std::size_t chunks = std::bit_floor(std::min((n - 1) / kChunkLen, kMaxSubtreeChunks));
            while ((start & (chunks - 1)) != 0) chunks /= 2;
            uint8_t cv[32];
            hash_subtree(in, chunks, key, start, flags, cv);
            push_subtree(cv, start + chunks, std::countr_zero(chunks));
            chunk.reset(key, start + chunks);
            in += chunks * kChunkLen;
            n -= chunks * kChunkLen;
        }
        chunk.update(in, n);
    }

    Output root() const {
        Output o = chunk.output();
        uint8_t cv[32];
        for (int i = stack_len - 1; i >= 0; --i) {
            o.chaining_value(cv);
            o = parent_output(stack[i], cv, key, flags);
        }
        return o;
    }

    // The root node holds the last block of input, which may be key material.
    void output(uint8_t* out, std::size_t n, uint64_t seek) const {
        Output o = root();
        o.root_bytes(out, n, seek);
        secure_wipe(&o, sizeof o);
    }

    // The key, the chunk and the part of the stack ever used; the rest was never written.
    void wipe() {
        secure_wipe(key, sizeof key);
        secure_wipe(&chunk, sizeof chunk);
        secure_wipe(stack, stack_used * sizeof stack[0]);
    }
};

namespace {

void key_words(const ByteArray<32>& key, uint32_t out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = load32(key.data() + 4 * i);
}

void derive_context_key(std::string_view context, uint32_t out[8]) {
    Blake3::State s;
    s.init(kIv, kDeriveKeyContext);
    s.update(reinterpret_cast<const uint8_t*>(context.data()), context.size());
    uint8_t bytes[32];
    s.output(bytes, 32, 0);
    for (int i = 0; i < 8; ++i) out[i] = load32(bytes + 4 * i);
    secure_wipe(bytes, sizeof bytes);
    s.wipe();
}

ByteArray<32> one_shot(const uint32_t key[8], uint8_t flags, ByteView data) {
    ByteArray<32> out;
    if (data.size() <= kBlockLen) {
        // One block is the whole tree: the common case of row keys and identifiers.
        uint8_t block[kBlockLen] = {};
        if (!data.empty()) std::memcpy(block, data.data(), data.size());
        uint32_t full[16];
        compress(key, block, static_cast<uint8_t>(data.size()), 0,
                 flags | kChunkStart | kChunkEnd | kRoot, full);
        for (int i = 0; i < 8; ++i) store32(out.data() + 4 * i, full[i]);
        secure_wipe(block, sizeof block);
        secure_wipe(full, sizeof full);
        return out;
    }
    Blake3::State s;
    s.init(key, flags);
    s.update(data.data(), data.size());
    s.output(out.data(), out.size(), 0);
    s.wipe();
    return out;
}

}  // namespace

ByteArray<32> blake3(ByteView data) {
    return one_shot(kIv, 0, data);
}

ByteArray<32> blake3_keyed(const ByteArray<32>& key, ByteView data) {
    uint32_t k[8];
    key_words(key, k);
    auto out = one_shot(k, kKeyedHash, data);
    secure_wipe(k, sizeof k);
    return out;
}

Secret<32> blake3_derive_key(std::string_view context, ByteView key_material) {
    uint32_t k[8];
    derive_context_key(context, k);
    ByteArray<32> out = one_shot(k, kDeriveKeyMaterial, key_material);
    Secret<32> secret(out);
    secure_wipe(out.data(), out.size());
    secure_wipe(k, sizeof k);
    return secret;
}

Blake3::Blake3() : s_(new State) {
    s_->init(kIv, 0);
}

Blake3::Blake3(const ByteArray<32>& key) : s_(new State) {
    uint32_t k[8];
    key_words(key, k);
    s_->init(k, kKeyedHash);
    secure_wipe(k, sizeof k);
}

Blake3 Blake3::derive_key(std::string_view context) {
    Blake3 h;
    uint32_t k[8];
    derive_context_key(context, k);
    h.s_->init(k, kDeriveKeyMaterial);
    secure_wipe(k, sizeof k);
    return h;
}

Blake3::~Blake3() {
    s_->wipe();
    delete s_;
}

Blake3::Blake3(const Blake3& o) : s_(new State(*o.s_)) {}

Blake3& Blake3::operator=(const Blake3& o) {
    if (this != &o) *s_ = *o.s_;
    return *this;
}

void Blake3::update(ByteView data) {
    s_->update(data.data(), data.size());
}

ByteArray<32> Blake3::finalize() const {
    ByteArray<32> out;
    s_->output(out.data(), out.size(), 0);
    return out;
}

void Blake3::finalize_xof(MutByteView out, uint64_t seek) const {
    s_->output(out.data(), out.size(), seek);
}

void blake3_limit_backend(Blake3Backend best) {
    g_limit.store(best, std::memory_order_relaxed);
}

Blake3Backend blake3_backend() {
    Blake3Backend limit = g_limit.load(std::memory_order_relaxed);
    if (limit >= Blake3Backend::Avx2 && has_avx2()) return Blake3Backend::Avx2;
    if (limit >= Blake3Backend::Sse41 && has_sse41()) return Blake3Backend::Sse41;
    return Blake3Backend::Portable;
}

}  // namespace velmora::crypto
