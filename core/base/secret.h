// Buffers for key material: wiped over their whole capacity when released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

namespace velmora {

// Overwrites memory with zeros in a way the optimiser may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;
inline void secure_wipe(MutByteView v) noexcept { secure_wipe(v.data(), v.size()); }

// Constant-time equality of two byte strings; strings of different lengths are unequal (the
// length itself is not secret).
bool ct_equal(ByteView a, ByteView b) noexcept;

// Allocator that wipes every block it hands back, so a vector's old buffer is wiped when the
// vector grows and its last buffer when it is released.
template <class T>
struct SecureAllocator {
    using value_type = T;
    SecureAllocator() noexcept = default;
    template <class U>
    SecureAllocator(const SecureAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const SecureAllocator<U>&) const noexcept {
        return true;
    }
};

using SecureBytes = std::vector<uint8_t, SecureAllocator<uint8_t>>;

inline SecureBytes to_secure(ByteView v) { return SecureBytes(v.begin(), v.end()); }
inline ByteView view(const SecureBytes& s) { return ByteView(s.data(), s.size()); }

// A fixed-size secret: move-only, wiped on destruction and when moved from.
template <std::size_t N>
class Secret {
public:
    static constexpr std::size_t size_bytes = N;

    Secret() noexcept : bytes_{} {}
    explicit Secret(ByteView v) noexcept : bytes_{} {
        if (v.size() == N) std::memcpy(bytes_.data(), v.data(), N);
    }
    explicit Secret(const std::array<uint8_t, N>& a) noexcept : bytes_(a) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
    Secret& operator=(Secret&& o) noexcept {
        if (this != &o) {
            bytes_ = o.bytes_;
            o.wipe();
        }
        return *this;
    }
    ~Secret() { wipe(); }

    // An explicit copy, for the few places that must hold the same key twice.
    Secret clone() const noexcept { return Secret(bytes_); }

    uint8_t* data() noexcept { return bytes_.data(); }
    const uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    ByteView view() const noexcept { return ByteView(bytes_.data(), N); }
    MutByteView mut() noexcept { return MutByteView(bytes_.data(), N); }
    const std::array<uint8_t, N>& array() const noexcept { return bytes_; }
    uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    void wipe() noexcept { secure_wipe(bytes_.data(), N); }

    // Constant time.
    friend bool operator==(const Secret& a, const Secret& b) noexcept {
        return ct_equal(a.view(), b.view());
    }

private:
    std::array<uint8_t, N> bytes_;
};

// Wipes a plain value (a stack array, a struct of keys) when the scope ends.
template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& v) noexcept : v_(v) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { secure_wipe(&v_, sizeof(T)); }

private:
    T& v_;
};

}  // namespace velmora
