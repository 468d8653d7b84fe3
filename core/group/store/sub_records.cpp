#include "core/group/store/sub_records.h"

#include <algorithm>

namespace velmora::group::store {

std::pair<uint32_t, uint16_t> member_number_of(const MemberNumberTables& tables,
                                               const std::vector<MemberRef>& refs, uint32_t index) {
    const auto ref = std::find_if(refs.begin(), refs.end(),
                                  [&](const MemberRef& r) { return r.index == index; });
    if (ref == refs.end()) return {index, 0xFFFF};
    if (ref->key == tables.own_key) return {index, 0};
    uint16_t number = 0;
    for (const auto& [key, n] : tables.numbers) {
        if (key == ref->key) {
            number = n;
            break;
        }
    }
    for (const auto& [n, second] : tables.members)
        if (n == number) return {index, static_cast<uint16_t>(~second)};
    return {index, 0xFFFF};
}

std::function<std::pair<uint32_t, uint16_t>(uint32_t)> member_number_mapping(
    MemberNumberTables tables, std::vector<MemberRef> refs) {
    return [tables = std::move(tables), refs = std::move(refs)](uint32_t index) {
        return member_number_of(tables, refs, index);
    };
}

}  // namespace velmora::group::store
