#include "core/vault/error.h"

#include <gtest/gtest.h>

namespace velmora::vault {
namespace {

TEST(VaultError, DisplayTexts) {
    const std::pair<VaultError::Value, std::string> cases[] = {
        {verr::BadKey{}, "key builder/table mismatch"},
        {verr::Locked{}, "vault locked"},
        {verr::WrongPin{1, 4, 0}, "wrong PIN"},
        {verr::UnlockDelayed{5, 30}, "too many failed unlock attempts"},
        {verr::WeakPin{}, "PIN too weak for this device"},
        {verr::Duress{}, "vault corrupted"},
        {verr::DuressUnavailable{"not here"}, "not here"},
        {verr::DuressTooClose{},
         "That is too close to your unlock secret. Pick one that differs by more than a typo."},
        {verr::DeviceKey{}, "this device's key for the vault could not be read"},
        {verr::Corrupt{}, "vault corrupted"},
        {verr::BadRecovery{}, "wrong passphrase or damaged recovery file"},
        {verr::WeakPassphrase{}, "recovery passphrase shorter than 8 characters"},
        {verr::DeviceKeyLost{}, "this device no longer holds the key for the vault"},
        {verr::DeviceKeyUnavailable{},
         "this device's key for the vault is not available right now"},
        {verr::Unwritable{}, "a value that cannot be written was refused"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(vault_error_text(VaultError{value}), text);
}

TEST(VaultError, RecoveryConflictListsGroupIds) {
    Id32 a{}, b{};
    a[0] = 0xAB;
    a[3] = 0x01;
    b[1] = 0xFF;
    const VaultError e{verr::RecoveryConflict{{a, b}}};
    EXPECT_EQ(vault_error_text(e),
              "recovery import conflicts with orphan MLS state for groups "
              "[GroupId(ab000001..), GroupId(00ff0000..)]");
}

TEST(VaultError, DbAndIoKeepTheirOwnText) {
    const VaultError db = box_vault_error(StoreError{11, "database disk image is malformed"});
    EXPECT_EQ(db.kind(), VaultErrorKind::Db);
    EXPECT_EQ(vault_error_text(db), "database disk image is malformed");
    EXPECT_EQ(vault_error_text(closed_database_error()),
              "vault database closed by a failed compaction; compact again");
    EXPECT_EQ(closed_database_error().kind(), VaultErrorKind::Io);
}

TEST(VaultError, DebugForms) {
    EXPECT_EQ(fmt_vault_error(VaultError{verr::WrongPin{1, 4, 0}}),
              "WrongPin { attempts_left: 1, failures: 4, retry_after_s: 0 }");
    EXPECT_EQ(fmt_vault_error(VaultError{verr::UnlockDelayed{5, 30}}),
              "UnlockDelayed { failures: 5, retry_after_s: 30 }");
    EXPECT_EQ(fmt_vault_error(VaultError{verr::Corrupt{}}), "Corrupt");
    EXPECT_EQ(fmt_vault_error(VaultError{verr::Unwritable{}}), "Unwritable");
    EXPECT_EQ(fmt_vault_error(VaultError{verr::DuressUnavailable{"x"}}),
              "DuressUnavailable(\"x\")");
}

}  // namespace
}  // namespace velmora::vault
