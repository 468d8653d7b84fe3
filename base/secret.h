// Buffers for key material: wiped over their whole capacity when released.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "base/bytes.h"

namespace velmora {

// Overwrites memory with zeros in a way the optimiser may not drop.
void secure_wipe(void* p, std::size_t n) noexcept;
inline void secure_wipe(MutByteView v) noexcept {
    secure_wipe(v.data(), v.size());
}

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

// A growable secret byte string; wiped over its whole capacity whenever a buffer is released.
using SecretBytes = std::vector<uint8_t, SecureAllocator<uint8_t>>;

inline SecretBytes to_secure(ByteView v) {
    return SecretBytes(v.begin(), v.end());
}
inline ByteView view(const SecretBytes& s) {
    return ByteView(s.data(), s.size());
}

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

// ---- Shared secret types: byte strings, texts, shared keys and temporary files ----

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

namespace velmora {

using Secret16 = Secret<16>;
using Secret24 = Secret<24>;

// Text that is a secret (a recovery phrase, a PIN). Its characters live only in a wiping
// buffer: a std::string would keep short texts in its own inline buffer, out of the
// allocator's reach.
class SecretString {
  public:
    SecretString() = default;
    explicit SecretString(std::string_view text) : chars_(text.begin(), text.end()) {}
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;
    SecretString(SecretString&& o) noexcept : chars_(std::move(o.chars_)) { o.chars_.clear(); }
    SecretString& operator=(SecretString&& o) noexcept {
        if (this != &o) {
            chars_ = std::move(o.chars_);
            o.chars_.clear();
        }
        return *this;
    }

    // An explicit copy, for the few places that must hold the text twice.
    SecretString clone() const { return SecretString(view()); }

    std::string_view view() const noexcept {
        return std::string_view(chars_.data(), chars_.size());
    }
    ByteView bytes() const noexcept { return as_bytes(view()); }
    std::size_t size() const noexcept { return chars_.size(); }
    bool empty() const noexcept { return chars_.empty(); }
    void reserve(std::size_t n) { chars_.reserve(n); }
    void append(std::string_view text) { chars_.insert(chars_.end(), text.begin(), text.end()); }
    void push_back(char c) { chars_.push_back(c); }

    // Constant time in the contents.
    friend bool operator==(const SecretString& a, const SecretString& b) noexcept {
        return ct_equal(a.bytes(), b.bytes());
    }

  private:
    std::vector<char, SecureAllocator<char>> chars_;
};

// A 32-byte key shared by reference counting: copies share one key, and the release of the
// last copy wipes it.
class SharedKey32 {
  public:
    SharedKey32() = default;
    explicit SharedKey32(Secret<32> key)
        : key_(std::make_shared<const Secret<32>>(std::move(key))) {}

    bool has_value() const noexcept { return key_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    // An empty handle views as no bytes.
    ByteView view() const noexcept { return key_ ? key_->view() : ByteView{}; }
    const Secret<32>& secret() const noexcept { return *key_; }
    long use_count() const noexcept { return key_.use_count(); }

  private:
    std::shared_ptr<const Secret<32>> key_;
};

// An owned temporary file. Unless it is kept, its release deletes the file (a file already
// gone is no error) and then closes the handle.
class TempFile {
  public:
    // Creates a new file (never opens an existing one), readable and writable by the owner only.
    static std::expected<TempFile, std::error_code> create(std::filesystem::path path);

    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    const std::filesystem::path& path() const noexcept { return path_; }
    int fd() const noexcept { return fd_; }
    bool kept() const noexcept { return kept_; }
    // The file survives the release (an export that completed, renamed into place).
    void keep() noexcept { kept_ = true; }

  private:
    TempFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    void release() noexcept;

    std::filesystem::path path_;
    int fd_ = -1;
    bool kept_ = false;
};

}  // namespace velmora
