#include "core/vault/duress/duress.h"

#include <atomic>

#include "base/try.h"
#include "base/unicode.h"
#include "core/vault/key_hierarchy.h"
#include "core/vault/keys.h"
#include "core/vault/sealed.h"
#include "core/vault/secret_rules.h"
#include "core/vault/stretch.h"
#include "platform/crypto/aead.h"
#include "platform/crypto/blake3.h"

namespace velmora::vault {
namespace {

std::atomic<bool> provider_installed{false};

ByteView text_bytes(std::string_view s) {
    return ByteView(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string_view as_text(const SecretBytes& s) {
    return std::string_view(reinterpret_cast<const char*>(s.data()), s.size());
}

RowKey mark_row_key(const VaultHandle& v) {
    return row_key(*v.index_keys, RowKind::Settings, text_bytes(kDuressMarkRow));
}

// The header of an open vault, refusing a store closed by a failed compaction and a vault
// without one.
VaultResult<VaultHeader> current_header(VaultHandle& v) {
    StoreGuard g(v);
    if (!v.database) return std::unexpected(closed_database_error());
    auto h = read_vault_header(*v.database);
    if (!h) return std::unexpected(std::move(h.error()));
    if (!*h) return corrupt();
    return std::move(**h);
}

}  // namespace

bool pins_too_close(std::string_view a_text, std::string_view b_text) {
    const std::u32string a = unicode::decode(a_text);
    const std::u32string b = unicode::decode(b_text);
    if (a == b) return true;
    const std::size_t n = a.size(), m = b.size();
    if (n == m) {
        std::size_t first = n;
        std::size_t diffs = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) {
                if (first == n) first = i;
                ++diffs;
            }
        }
        if (diffs == 1) return true;
        return diffs == 2 && first + 1 < n && a[first] == b[first + 1] &&
               a[first + 1] == b[first] && a[first] != a[first + 1];
    }
    const std::u32string& longer = n > m ? a : b;
    const std::u32string& shorter = n > m ? b : a;
    if (longer.size() != shorter.size() + 1) return false;
    std::size_t i = 0;
    while (i < shorter.size() && longer[i] == shorter[i]) ++i;
    return std::equal(shorter.begin() + static_cast<std::ptrdiff_t>(i), shorter.end(),
                      longer.begin() + static_cast<std::ptrdiff_t>(i) + 1);
}

VaultResult<ByteArray<kDuressSlotSize>> seal_duress_verifier(const Secret<32>& duress_key,
                                                             const env::EnvRng& rng) {
    ByteArray<kDuressSlotSize> out{};
    rng.fill_env_random(MutByteView(out).first(kNonceSize));
    auto sealed = crypto::aead_seal(crypto::Aead::XChaCha20Poly1305, duress_key.view(),
                                    ByteView(out).first(kNonceSize), text_bytes(kDuressLabel),
                                    kDuressVerifierPlain);
    if (!sealed || sealed->size() != kDuressSlotSize - kNonceSize) return corrupt();
    std::copy(sealed->begin(), sealed->end(), out.begin() + kNonceSize);
    return out;
}

ByteArray<16> duress_mark_for(const ByteArray<16>& salt) {
    const Secret<32> full = crypto::blake3_derive_key(kDuressMarkContext, salt);
    ByteArray<16> mark{};
    std::copy_n(full.data(), 16, mark.begin());
    return mark;
}

VaultResult<void> write_duress_mark(VaultHandle& v, ByteView slot,
                                    const std::optional<ByteArray<16>>& mark) {
    if (slot.size() != kDuressSlotSize) return unwritable();
    const RowKey key = mark_row_key(v);
    {
        auto txn = vault_begin(v);
        if (!txn) return std::unexpected(std::move(txn.error()));
        if (auto p = txn->store().put(Table::Meta, meta_key(kMetaSlot2), slot); !p) {
            return db_fail(std::move(p.error()));
        }
        if (mark) {
            // The compact encoding of a fixed 16-byte array is the 16 bytes themselves.
            VELMORA_TRY_VOID(vault_put_row(*txn, RowKind::Settings, key, *mark));
        } else {
            VELMORA_TRY_VOID(vault_delete_row(*txn, RowKind::Settings, key));
        }
        VELMORA_TRY_VOID(vault_commit(std::move(*txn)));
    }
    return scrub_replaced_records(v);
}

DuressMarkStatus duress_mark_status(VaultHandle& v) {
    StoreGuard g(v);
    if (!v.database) return {true, false};
    auto stored_key = stored_row_key(RowKind::Settings, mark_row_key(v));
    if (!stored_key) return {true, false};
    // One read transaction for the row and the header: this runs on every capabilities call.
    auto txn = v.database->begin_read();
    if (!txn) return {true, false};
    auto value = (*txn)->get(Table::Rows, *stored_key);
    if (!value) return {true, false};
    if (!*value) return {false, false};
    auto plain = open_sealed_row((*v.table_keys)[RowKind::Settings], *stored_key, **value);
    if (!plain || plain->size() < 16) return {true, false};
    auto h = header_in_txn(**txn);
    if (!h || !*h || ((*h)->version != 1 && (*h)->version != 2)) return {true, false};
    const auto mark = duress_mark_for((*h)->salt);
    return {true, std::equal(mark.begin(), mark.end(), plain->begin())};
}

bool duress_available(VaultHandle& v) {
    StoreGuard g(v);
    if (!v.database) return false;
    auto h = read_vault_header(*v.database);
    return h && *h;
}

void set_device_secret_provider_installed(bool installed) {
    provider_installed.store(installed);
}
bool device_secret_provider_installed() {
    return provider_installed.load();
}

asio::awaitable<VaultResult<void>> set_duress_secret(VaultHandle& v, SecretBytes secret,
                                                     SecretBytes duress, VaultAccess access) {
    const HandleAnchorPtr anchor = v.anchor;
    auto header = current_header(v);
    if (!header) co_return std::unexpected(std::move(header.error()));
    const bool bound = !std::holds_alternative<binding::None>(header->binding);
    if (!bound && device_secret_provider_installed()) {
        co_return vault_fail(verr::DuressUnavailable{std::string(kDuressUnavailableText)});
    }
    if (!secret_strong_enough(as_text(duress), bound)) co_return vault_fail(verr::WeakPin{});
    if (pins_too_close(as_text(secret), as_text(duress))) {
        co_return vault_fail(verr::DuressTooClose{});
    }
    auto opened = co_await check_unlock_secret(v, std::move(secret), access);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    auto stretched =
        co_await run_key_stretch(access.env, std::move(duress), header->salt, access.stretch);
    if (!stretched) co_return std::unexpected(std::move(stretched.error()));
    auto key = derive_kek(kDuressLabel, *stretched, opened->device_secret);
    if (!key) co_return corrupt();
    auto verifier = seal_duress_verifier(*key, access.env->env_rng());
    if (!verifier) co_return std::unexpected(std::move(verifier.error()));
    // The vault may have been locked while the stretches ran.
    HeldHandle held(anchor);
    if (!held) co_return vault_fail(verr::Locked{});
    co_return write_duress_mark(*held, *verifier, duress_mark_for(header->salt));
}

asio::awaitable<VaultResult<void>> clear_duress_secret(VaultHandle& v, SecretBytes secret,
                                                       VaultAccess access) {
    const HandleAnchorPtr anchor = v.anchor;
    auto opened = co_await check_unlock_secret(v, std::move(secret), access);
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    HeldHandle held(anchor);
    if (!held) co_return vault_fail(verr::Locked{});
    ByteArray<kDuressSlotSize> filler{};
    access.env->env_rng().fill_env_random(filler);
    co_return write_duress_mark(*held, filler, std::nullopt);
}

}  // namespace velmora::vault
