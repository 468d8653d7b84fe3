#include "core/api/bridge/vault_error.h"

#include <type_traits>

namespace velmora::api {

namespace {

template <class... T>
struct Overload : T... {
    using T::operator()...;
};
template <class... T>
Overload(T...) -> Overload<T...>;

}  // namespace

ApiError api_error_from_vault(vault::VaultError e) {
    namespace v = vault::verr;
    const std::string text = vault::vault_error_text(e);
    auto invalid = [&](const auto&) { return ApiError::invalid_input(text); };
    auto internal = [&](const auto&) { return ApiError::internal(text); };
    return std::visit(
        Overload{
            [](const v::Locked&) { return ApiError::vault_locked(); },
            [](const v::WrongPin& w) {
                return ApiError::unlock_denied({w.failures, w.attempts_left, w.retry_after_s});
            },
            [](const v::UnlockDelayed& d) {
                return ApiError::unlock_denied({d.failures, 0, d.retry_after_s});
            },
            [&](const v::WeakPin& x) { return invalid(x); },
            [&](const v::DuressTooClose& x) { return invalid(x); },
            [&](const v::BadRecovery& x) { return invalid(x); },
            [&](const v::WeakPassphrase& x) { return invalid(x); },
            [&](const v::RecoveryConflict& x) { return invalid(x); },
            // The caller's value was refused before anything was written.
            [&](const v::Unwritable& x) { return invalid(x); },
            [](const v::DuressUnavailable& d) { return ApiError::unavailable(d.text); },
            [](const v::DeviceKeyUnavailable&) { return ApiError::device_key_unavailable(); },
            [&](const v::BadKey& x) { return internal(x); },
            [&](const v::Duress& x) { return internal(x); },
            [&](const v::DeviceKey& x) { return internal(x); },
            [&](const v::Corrupt& x) { return internal(x); },
            [&](const v::Db& x) { return internal(x); },
            [&](const v::Io& x) { return internal(x); },
            [&](const v::DeviceKeyLost& x) { return internal(x); },
        },
        e.value);
}

}  // namespace velmora::api
