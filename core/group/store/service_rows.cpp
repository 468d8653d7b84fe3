#include "core/group/store/service_rows.h"

#include "base/try.h"

namespace velmora::group::store {

using vault::RowKind;

vault::RowKey group_service_row_key(const vault::VaultHandle& v, const Id32& group,
                                    std::string_view name, ByteView suffix) {
    // The identity reveals which group the row belongs to: built in a wiping buffer.
    SecretBytes identity;
    identity.reserve(kGroupServiceLabel.size() + group.size() + name.size() + suffix.size());
    const auto add = [&](ByteView b) { identity.insert(identity.end(), b.begin(), b.end()); };
    add(as_bytes(kGroupServiceLabel));
    add(group.view());
    add(as_bytes(name));
    add(suffix);
    return vault::row_key(*v.index_keys, RowKind::Settings, view(identity));
}

vault::RowKey group_service_row_key(const vault::VaultHandle& v, const Id32& group,
                                    std::string_view name, uint64_t number) {
    ByteArray<8> be{};
    for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(number >> (56 - 8 * i));
    return group_service_row_key(v, group, name, ByteView(be.data(), be.size()));
}

vault::VaultResult<void> remove_group_parent_rows(vault::VaultTxn& txn, const Id32& group,
                                                  uint64_t number, RowRemover remove) {
    const auto parent = group_service_row_key(txn.vault(), group, kServiceParent, number);
    VELMORA_TRY_VOID(remove(txn, RowKind::Settings, parent));
    const auto usage = group_service_row_key(txn.vault(), group, kServiceParentUsage, number);
    return remove(txn, RowKind::Settings, usage);
}

}  // namespace velmora::group::store
