#include "core/vault/row_check.h"

#include <array>
#include <atomic>

namespace velmora::vault {
namespace {

std::array<std::atomic<RowCheckFn>, kRowKindCount>& table() {
    static std::array<std::atomic<RowCheckFn>, kRowKindCount> t{};
    return t;
}

}  // namespace

void register_row_check(RowKind kind, RowCheckFn fn) {
    table()[kind_byte(kind)].store(fn);
}

bool row_check_registered(RowKind kind) {
    return table()[kind_byte(kind)].load() != nullptr;
}

RowCheckResult check_row_value(RowKind kind, const RowKey& key, ByteView value) {
    if (key.kind != kind) return std::unexpected(kRowRefusedDecode);
    RowCheckFn fn = table()[kind_byte(kind)].load();
    if (!fn) return std::unexpected(kRowRefusedDecode);
    return fn(key, value);
}

}  // namespace velmora::vault
