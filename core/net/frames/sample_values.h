// Test helper: fills any value of the compact encoding with non-trivial contents, so that one
// sample per frame variant can be made without writing each by hand.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/codec.h"
#include "wire/fence.h"
#include "wire/frame.h"
#include "wire/intent.h"
#include "wire/smoke_records.h"

namespace velmora::net::frames::testing {

template <class T>
void fill(T& v, unsigned seed);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};
template <class T>
struct IsOpenEnum : std::false_type {};
template <class... Ts>
struct IsOpenEnum<wire::OpenEnum<Ts...>> : std::true_type {};
template <class T>
struct IsByteArray : std::false_type {};
template <std::size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};
template <std::size_t N, class Tag>
struct IsByteArray<StrongBytes<N, Tag>> : std::true_type {};

template <class V, std::size_t... Is>
void emplace_at(V& v, std::size_t i, unsigned seed, std::index_sequence<Is...>) {
    ((i == Is ? (fill(v.template emplace<Is>(), seed), 0) : 0), ...);
}

template <class T>
void fill(T& v, unsigned seed) {
    if constexpr (std::is_same_v<T, bool>) {
        v = true;
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        v = static_cast<uint8_t>(0xA0 + seed % 16);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        v = static_cast<uint16_t>(300 + seed);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        v = 70'000 + seed;
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        v = (uint64_t{1} << 40) + seed;
    } else if constexpr (std::is_same_v<T, std::string>) {
        v = "v\xC3\xA9lmora-" + std::to_string(seed);
    } else if constexpr (std::is_same_v<T, Bytes>) {
        v = Bytes{0x00, 0x01, static_cast<uint8_t>(seed), 0xFF};
    } else if constexpr (IsByteArray<T>::value) {
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(seed * 7 + i);
    } else if constexpr (IsOptional<T>::value) {
        fill(v.emplace(), seed + 1);
    } else if constexpr (IsVector<T>::value) {
        v.resize(2);
        fill(v[0], seed + 1);
        fill(v[1], seed + 2);
    } else if constexpr (IsMap<T>::value) {
        typename T::key_type k{};
        typename T::mapped_type m{};
        fill(k, seed);
        fill(m, seed);
        v.emplace(k, m);
    } else if constexpr (IsVariant<T>::value) {
        constexpr std::size_t n = std::variant_size_v<T>;
        emplace_at(v, seed % n, seed, std::make_index_sequence<n>{});
    } else if constexpr (IsOpenEnum<T>::value) {
        emplace_at(v.v, seed % T::known, seed, std::make_index_sequence<T::known>{});
    } else if constexpr (std::is_same_v<T, wire::FenceKind>) {
        v = wire::FenceKind::Kind2;
    } else if constexpr (std::is_same_v<T, wire::Id16Text>) {
        fill(v.id, seed);
    } else if constexpr (std::is_same_v<T, wire::CallMembers>) {
        fill(v.members, seed);
    } else if constexpr (std::is_same_v<T, wire::AccessList>) {
        fill(v.roles, seed);
        fill(v.members, seed);
    } else if constexpr (CodecEnum<T>) {
        v = static_cast<T>(velmora_enum_count(T{}) - 1);
    } else if constexpr (CodecRecord<T>) {
        std::apply([&](auto&... f) { (fill(f, seed++), ...); }, v.codec_fields());
    } else {
        static_assert(sizeof(T) == 0, "no filler for this type");
    }
}

// One sample of every known variant of an open enumeration.
template <class E>
std::vector<E> every_variant() {
    std::vector<E> out;
    for (std::size_t i = 0; i < E::known; ++i) {
        E e;
        emplace_at(e.v, i, static_cast<unsigned>(i), std::make_index_sequence<E::known>{});
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace velmora::net::frames::testing
