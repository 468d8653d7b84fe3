// The device-bound secret on Linux: blobs open only with the key folder, machine and user that
// made them, and a key file others could read is refused.
#include "core/vault/device_secret.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/vault/test_support.h"

namespace velmora::vault {
namespace {

using test::TempFolder;

TEST(DeviceSecret, BlobOpensOnlyWhereItWasMade) {
    TempFolder a, b;
    const auto rng = test::test_rng(3);
    auto made = protect_device_secret(a.path / "k", rng);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat((a.path / "k").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((a.path / "k" / kDeviceKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = unprotect_device_secret(a.path / "k", made->blob);
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == made->secret);
    // A second secret under the same folder reuses its device key.
    auto second = protect_device_secret(a.path / "k", rng);
    ASSERT_TRUE(second);
    EXPECT_TRUE(unprotect_device_secret(a.path / "k", second->blob).has_value());

    Bytes flipped = made->blob;
    flipped[30] ^= 1;
    Bytes wrong_version = made->blob;
    wrong_version[0] = 2;
    Bytes shorter(made->blob.begin(), made->blob.end() - 1);
    Bytes longer = made->blob;
    longer.push_back(0);
    for (const Bytes& bad : {flipped, wrong_version, shorter, longer, Bytes{}}) {
        auto r = unprotect_device_secret(a.path / "k", bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), VaultErrorKind::DeviceKey);
    }
    // Another key folder (another user's, another machine's) does not open it, and reading
    // does not create a key there.
    auto other = unprotect_device_secret(b.path / "k", made->blob);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().kind(), VaultErrorKind::DeviceKey);
    EXPECT_FALSE(std::filesystem::exists(b.path / "k" / kDeviceKeyFile));
}

TEST(DeviceSecret, KeyFileOrFolderOpenToOthersIsRefused) {
    TempFolder a;
    const auto rng = test::test_rng(4);
    auto made = protect_device_secret(a.path / "k", rng);
    ASSERT_TRUE(made);
    ASSERT_EQ(::chmod((a.path / "k" / kDeviceKeyFile).c_str(), 0640), 0);
    EXPECT_FALSE(unprotect_device_secret(a.path / "k", made->blob));
    EXPECT_FALSE(protect_device_secret(a.path / "k", rng));  // never replaced behind the user
    ASSERT_EQ(::chmod((a.path / "k" / kDeviceKeyFile).c_str(), 0600), 0);
    ASSERT_EQ(::chmod((a.path / "k").c_str(), 0755), 0);
    EXPECT_FALSE(unprotect_device_secret(a.path / "k", made->blob));
    ASSERT_EQ(::chmod((a.path / "k").c_str(), 0700), 0);
    EXPECT_TRUE(unprotect_device_secret(a.path / "k", made->blob));
}

TEST(DeviceSecret, LooseKeyFileOrFolderSaysWhatToRun) {
    TempFolder a;
    const auto folder = a.path / "k";
    const auto file = folder / "device.key";
    auto made = protect_device_secret(folder, test::test_rng(6));
    ASSERT_TRUE(made);
    const std::string lead = "this device's key for the vault could not be read: ";
    struct Case {
        std::filesystem::path item;
        mode_t loose, tight;
        std::string text;
    };
    const Case cases[] = {
        {file, 0644, 0600,
         lead + "the device key file is readable by other users; run chmod 600 '" + file.string() +
             "'"},
        {file, 0620, 0600,
         lead + "the device key file is writable by other users; run chmod 600 '" + file.string() +
             "'"},
        {folder, 0755, 0700,
         lead + "the device key folder is readable by other users; run chmod 700 '" +
             folder.string() + "'"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(c.item.c_str(), c.loose), 0);
        auto r = unprotect_device_secret(folder, made->blob);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind(), VaultErrorKind::DeviceKey);
        EXPECT_EQ(vault_error_text(r.error()), c.text);
        ASSERT_EQ(::chmod(c.item.c_str(), c.tight), 0);  // what the text says to run
        EXPECT_TRUE(unprotect_device_secret(folder, made->blob).has_value()) << c.text;
    }
    // A key that is only missing or damaged has no advice to give.
    ASSERT_TRUE(std::filesystem::remove(file));
    auto gone = unprotect_device_secret(folder, made->blob);
    ASSERT_FALSE(gone);
    EXPECT_EQ(vault_error_text(gone.error()), "this device's key for the vault could not be read");
}

TEST(DeviceSecret, BindingTable) {
    TempFolder a;
    auto made = protect_device_secret(a.path / "k", test::test_rng(5));
    ASSERT_TRUE(made);
    auto none = read_device_secret(a.path / "k", binding::None{});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    auto prot = read_device_secret(a.path / "k", binding::Protected{made->blob});
    ASSERT_TRUE(prot && *prot);
    EXPECT_TRUE(**prot == made->secret);
    EXPECT_EQ(read_device_secret(a.path / "k", binding::Reserved16{}).error().kind(),
              VaultErrorKind::DeviceKey);
    EXPECT_EQ(read_device_secret(a.path / "k", binding::KeyStore{}).error().kind(),
              VaultErrorKind::DeviceKeyUnavailable);
}

}  // namespace
}  // namespace velmora::vault
