#include "core/vault/error.h"

#include <fmt/format.h>

namespace velmora::vault {
namespace {

constexpr std::string_view kNames[] = {
    "BadKey",
    "Locked",
    "WrongPin",
    "UnlockDelayed",
    "WeakPin",
    "Duress",
    "DuressUnavailable",
    "DuressTooClose",
    "DeviceKey",
    "Corrupt",
    "BadRecovery",
    "WeakPassphrase",
    "RecoveryConflict",
    "Db",
    "Io",
    "DeviceKeyLost",
    "DeviceKeyUnavailable",
    "Unwritable",
};
static_assert(std::size(kNames) == std::variant_size_v<VaultError::Value>);

constexpr std::size_t kMinPassphraseChars = 8;

std::string group_list(const std::vector<Id32>& groups) {
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i) out += ", ";
        out += "GroupId(" + to_hex(ByteView(groups[i].data(), 4)) + "..)";
    }
    return out + "]";
}

std::string io_text(const env::IoError& e) {
    return e.display();
}

}  // namespace

std::string vault_error_text(const VaultError& e) {
    struct Text {
        std::string operator()(const verr::BadKey&) { return "key builder/table mismatch"; }
        std::string operator()(const verr::Locked&) { return "vault locked"; }
        std::string operator()(const verr::WrongPin&) { return "wrong PIN"; }
        std::string operator()(const verr::UnlockDelayed&) {
            return "too many failed unlock attempts";
        }
        std::string operator()(const verr::WeakPin&) { return "PIN too weak for this device"; }
        std::string operator()(const verr::Duress&) { return "vault corrupted"; }
        std::string operator()(const verr::DuressUnavailable& v) { return v.text; }
        std::string operator()(const verr::DuressTooClose&) {
            return "That is too close to your unlock secret. Pick one that differs by more than "
                   "a typo.";
        }
        std::string operator()(const verr::DeviceKey& v) {
            std::string out = "this device's key for the vault could not be read";
            if (!v.advice.empty()) out += ": " + v.advice;
            return out;
        }
        std::string operator()(const verr::Corrupt&) { return "vault corrupted"; }
        std::string operator()(const verr::BadRecovery&) {
            return "wrong passphrase or damaged recovery file";
        }
        std::string operator()(const verr::WeakPassphrase&) {
            return fmt::format("recovery passphrase shorter than {} characters",
                               kMinPassphraseChars);
        }
        std::string operator()(const verr::RecoveryConflict& v) {
            return "recovery import conflicts with orphan MLS state for groups " +
                   group_list(v.groups);
        }
        std::string operator()(const verr::Db& v) { return v.error ? v.error->text : ""; }
        std::string operator()(const verr::Io& v) { return io_text(v.error); }
        std::string operator()(const verr::DeviceKeyLost&) {
            return "this device no longer holds the key for the vault";
        }
        std::string operator()(const verr::DeviceKeyUnavailable&) {
            return "this device's key for the vault is not available right now";
        }
        std::string operator()(const verr::Unwritable&) {
            return "a value that cannot be written was refused";
        }
    };
    return std::visit(Text{}, e.value);
}

std::string fmt_vault_error(const VaultError& e) {
    std::string name(kNames[e.value.index()]);
    if (auto* w = std::get_if<verr::WrongPin>(&e.value)) {
        return fmt::format("{} {{ attempts_left: {}, failures: {}, retry_after_s: {} }}", name,
                           w->attempts_left, w->failures, w->retry_after_s);
    }
    if (auto* u = std::get_if<verr::UnlockDelayed>(&e.value)) {
        return fmt::format("{} {{ failures: {}, retry_after_s: {} }}", name, u->failures,
                           u->retry_after_s);
    }
    if (auto* r = std::get_if<verr::RecoveryConflict>(&e.value)) {
        return fmt::format("{} {{ groups: {} }}", name, group_list(r->groups));
    }
    if (auto* d = std::get_if<verr::DuressUnavailable>(&e.value)) {
        return fmt::format("{}(\"{}\")", name, d->text);
    }
    if (auto* k = std::get_if<verr::DeviceKey>(&e.value); k && !k->advice.empty())
        return fmt::format("{}(\"{}\")", name, k->advice);
    if (auto* d = std::get_if<verr::Db>(&e.value)) {
        return fmt::format("{}({} {})", name, d->error ? d->error->code : 0,
                           d->error ? d->error->text : "");
    }
    if (auto* i = std::get_if<verr::Io>(&e.value))
        return fmt::format("{}({})", name, io_text(i->error));
    return name;
}

VaultError box_vault_error(StoreError e) {
    return VaultError{verr::Db{std::make_shared<const StoreError>(std::move(e))}};
}

VaultError closed_database_error() {
    return VaultError{
        verr::Io{env::IoError::make(env::IoKind::Other, std::string(kClosedByCompaction))}};
}

}  // namespace velmora::vault
