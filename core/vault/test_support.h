// Shared pieces of the vault tests: a temporary vault folder and a handle over it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/env/env_rng.h"
#include "core/vault/store.h"
#include "core/vault/vault.h"

namespace velmora::vault::test {

inline std::filesystem::path make_temp_folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vault-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    return std::filesystem::path(tmpl);
}

struct TempFolder {
    std::filesystem::path path = make_temp_folder();
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

inline KeyMaterial test_key(uint8_t salt = 0) {
    KeyMaterial k;
    for (std::size_t i = 0; i < 64; ++i) k[i] = static_cast<uint8_t>(i * 7 + salt);
    return k;
}

inline env::EnvRng test_rng(uint8_t seed = 1) {
    Secret<32> s;
    s[0] = seed;
    return env::EnvRng::new_env_rng(s);
}

inline VaultHandlePtr open_vault(const std::filesystem::path& folder, uint8_t key_salt = 0,
                                 FaultSeamPtr faults = nullptr, bool create = true) {
    auto store = open_sqlite_store(folder / kVaultDbName, create, std::move(faults));
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().text);
    if (!store) return nullptr;
    auto v = finish_vault_open(std::move(*store), folder, test_key(key_salt), test_rng(), nullptr);
    EXPECT_TRUE(v.has_value());
    return v ? std::move(*v) : nullptr;
}

// Every stored row as it lies in the file: stored key to sealed value.
inline std::map<Bytes, Bytes> raw_rows(Store& s) {
    std::map<Bytes, Bytes> out;
    auto t = s.begin_read();
    EXPECT_TRUE(t.has_value());
    if (!t) return out;
    auto r = (*t)->scan(Table::Rows, ScanRange{}, false, [&](ByteView k, ByteView v) {
        out.emplace(to_bytes(k), to_bytes(v));
        return true;
    });
    EXPECT_TRUE(r.has_value());
    return out;
}

inline Bytes filled(std::size_t n, uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 3));
    return b;
}

}  // namespace velmora::vault::test
