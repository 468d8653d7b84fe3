#include "core/vault/device_secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <string>

#include "platform/crypto/aead.h"
#include "platform/crypto/hkdf.h"

namespace velmora::vault {
namespace {

constexpr std::string_view kWrapInfo = "velmora/vault/device-wrap/v1";
constexpr std::size_t kBlobSize = 1 + 24 + 32 + crypto::kAeadTagSize;

std::string machine_id() {
    for (const char* p : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream in(p);
        std::string id;
        if (in && std::getline(in, id) && !id.empty()) return id;
    }
    return {};
}

// Why the device key cannot be used, in words a user can act on; empty when there is nothing
// to advise (a missing or damaged key).
using KeyRefusal = std::string;

std::string quoted(const std::filesystem::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Why the key file or folder cannot be trusted (another owner, or access for group or others),
// or nothing when it is closed to everyone else.
std::optional<KeyRefusal> open_to_others(const struct stat& st, const std::filesystem::path& p,
                                         bool folder) {
    if (st.st_uid != ::geteuid())
        return std::string("the device key ") + (folder ? "folder " : "file ") + p.string() +
               " belongs to another user";
    if ((st.st_mode & 077) == 0) return std::nullopt;
    const char* how = (st.st_mode & 044) ? "readable" : "writable";
    return std::string("the device key ") + (folder ? "folder" : "file") + " is " + how +
           " by other users; run chmod " + (folder ? "700 " : "600 ") + quoted(p);
}

// The folder must be ours and closed to others; created 0700 when missing.
std::optional<KeyRefusal> folder_refusal(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return KeyRefusal();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return KeyRefusal();
    return open_to_others(st, folder, true);
}

std::expected<Secret<32>, KeyRefusal> read_key_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(KeyRefusal());
    struct stat st {};
    Secret<32> key;
    std::optional<KeyRefusal> refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refused = KeyRefusal();
    } else if (auto loose = open_to_others(st, file, false)) {
        refused = std::move(loose);  // never read: a key others could read is no secret
    } else if (st.st_size != 32 || ::read(fd, key.data(), 32) != 32) {
        refused = KeyRefusal();
    }
    ::close(fd);
    if (refused) return std::unexpected(std::move(*refused));
    return key;
}

// The folder's device key, made on first use: written under a private name, then published
// with link(), which never replaces a key another process published first.
std::expected<Secret<32>, KeyRefusal> device_key(const std::filesystem::path& folder,
                                                 const env::EnvRng* rng) {
    if (auto refused = folder_refusal(folder)) return std::unexpected(std::move(*refused));
    const auto file = folder / kDeviceKeyFile;
    auto existing = read_key_file(file);
    if (existing || !existing.error().empty() || rng == nullptr) return existing;
    Secret<32> key;
    rng->fill_env_random(key.mut());
    const auto tmp = folder / (std::string(kDeviceKeyFile) + ".new-" + std::to_string(::getpid()));
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(KeyRefusal());
    bool ok = ::write(fd, key.data(), 32) == 32 && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
    ::unlink(tmp.c_str());
    if (!ok) return std::unexpected(KeyRefusal());
    return read_key_file(file);
}

std::optional<Secret<32>> wrap_key(const Secret<32>& dk) {
    Bytes info = to_bytes(kWrapInfo);
    append(info, to_bytes(machine_id()));
    const uint32_t uid = ::geteuid();
    for (int i = 0; i < 4; ++i) info.push_back(static_cast<uint8_t>(uid >> (8 * i)));
    auto out = crypto::hkdf_sha256({}, dk.view(), info, 32);
    if (!out) return std::nullopt;
    return Secret<32>(view(*out));
}

}  // namespace

std::filesystem::path default_device_key_folder() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : "/") / ".local" / "share";
    }
    return base / "velmora" / "device-key";
}

std::optional<ProtectedSecret> protect_device_secret(const std::filesystem::path& key_folder,
                                                     const env::EnvRng& rng) {
    auto dk = device_key(key_folder, &rng);
    if (!dk) return std::nullopt;
    auto wk = wrap_key(*dk);
    if (!wk) return std::nullopt;
    ProtectedSecret out;
    rng.fill_env_random(out.secret.mut());
    const auto nonce = random_bytes24(rng);
    out.blob.resize(kBlobSize);
    out.blob[0] = kDeviceBlobVersion;
    std::copy(nonce.begin(), nonce.end(), out.blob.begin() + 1);
    auto sealed = crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, wk->view(), nonce,
                                         meta_key(kDeviceEntropy), out.secret.view(),
                                         MutByteView(out.blob).subspan(25));
    if (!sealed) return std::nullopt;
    return out;
}

VaultResult<Secret<32>> unprotect_device_secret(const std::filesystem::path& key_folder,
                                                ByteView blob) {
    if (blob.size() != kBlobSize || blob[0] != kDeviceBlobVersion) {
        return vault_fail(verr::DeviceKey{});
    }
    auto dk = device_key(key_folder, nullptr);
    if (!dk) return vault_fail(verr::DeviceKey{std::move(dk.error())});
    auto wk = wrap_key(*dk);
    if (!wk) return vault_fail(verr::DeviceKey{});
    Secret<32> out;
    auto opened =
        crypto::aead_open_into(crypto::Aead::XChaCha20Poly1305, wk->view(), blob.subspan(1, 24),
                               meta_key(kDeviceEntropy), blob.subspan(25), out.mut());
    if (!opened) return vault_fail(verr::DeviceKey{});
    return out;
}

VaultResult<std::optional<Secret<32>>> read_device_secret(const std::filesystem::path& key_folder,
                                                          const DeviceBinding& b) {
    if (std::holds_alternative<binding::None>(b)) return std::optional<Secret<32>>();
    if (std::holds_alternative<binding::KeyStore>(b)) {
        return vault_fail(verr::DeviceKeyUnavailable{});
    }
    auto* p = std::get_if<binding::Protected>(&b);
    if (p == nullptr) return vault_fail(verr::DeviceKey{});
    auto s = unprotect_device_secret(key_folder, p->blob);
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<Secret<32>>(std::move(*s));
}

}  // namespace velmora::vault
