// Reading an ApiError (included by api_error.h): the kind first wherever it stands, then the
// message as that kind's payload; the array form [kind, payload].
#pragma once

#include <optional>
#include <span>

#include "core/api/records/api_error.h"

namespace velmora::api {

enum class PayloadClass : uint8_t { None, Message, Counters, Reason };
PayloadClass payload_class(ApiErrorKind k);
std::span<const std::string_view> api_error_kind_names();

}  // namespace velmora::api

namespace velmora::api::json {

namespace detail {

template <class In>
ReadResult<ApiErrorKind> read_api_error_kind(In& in) {
    auto names = api_error_kind_names();
    auto lookup = [&](std::string_view name, In& at) -> ReadResult<ApiErrorKind> {
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return static_cast<ApiErrorKind>(i);
        return fail(at, velmora::api::json::unknown_variant(name, names));
    };
    if (in.kind() == NodeKind::String) return lookup(in.view(), in);
    if (in.kind() == NodeKind::Object && in.size() == 1) {
        std::optional<ReadResult<ApiErrorKind>> out;
        VELMORA_TRY_VOID(in.each_member([&](std::string_view key, auto& v) -> ReadResult<void> {
            if (v.kind() != NodeKind::Null) {
                out = fail(v, invalid_type(found(v), kUnit));
                return {};
            }
            out = lookup(key, in);
            return {};
        }));
        return std::move(*out);
    }
    return fail(in, invalid_type(found(in), kVariantIdentifier));
}

template <class In>
ReadResult<ApiError> read_api_error_payload(ApiErrorKind kind, In* in, In& outer) {
    ApiError e;
    e.kind = kind;
    switch (payload_class(kind)) {
        case PayloadClass::None:
            if (in && in->kind() != NodeKind::Null)
                return fail(*in,
                            invalid_type(found(*in), "unit variant ApiError::" +
                                                         std::string(api_error_kind_pascal(kind))));
            return e;
        case PayloadClass::Message: {
            if (!in) return fail(outer, missing_field("message"));
            VELMORA_TRY(m, (json::read<std::string>(*in)));
            e.payload = std::move(*m);
            return e;
        }
        case PayloadClass::Counters: {
            if (!in) return fail(outer, missing_field("message"));
            constexpr std::string_view what = "struct variant ApiError::UnlockDenied";
            if (in->kind() != NodeKind::Object) return fail(*in, invalid_type(found(*in), what));
            VELMORA_TRY(c, (read_record<UnlockCounters>(*in, what)));
            e.payload = *c;
            return e;
        }
        case PayloadClass::Reason: {
            if (!in) return fail(outer, missing_field("message"));
            VELMORA_TRY(r, (json::read<GroupNotReadyReason>(*in)));
            e.payload = *r;
            return e;
        }
    }
    return e;
}

}  // namespace detail

template <class In>
ReadResult<ApiError> Custom<ApiError>::read(In& in) {
    using detail::fail;
    if (in.kind() == NodeKind::Object) {
        std::optional<ApiErrorKind> kind;
        std::optional<In> message;
        std::optional<ReadResult<ApiError>> out;
        VELMORA_TRY_VOID(in.each_member([&](std::string_view key, auto& v) -> ReadResult<void> {
            if (key == "kind") {
                if (kind || in.repeated(key)) return fail(v, duplicate_field("kind"));
                VELMORA_TRY(k, detail::read_api_error_kind(v));
                kind = *k;
                if (message) {  // held until the kind was known
                    out = detail::read_api_error_payload(*kind, &*message, in);
                    if (!*out) return std::unexpected(out->error());
                }
            } else if (key == "message") {
                if (message || in.repeated(key)) return fail(v, duplicate_field("message"));
                message.emplace(v);
                if (kind) {
                    out = detail::read_api_error_payload(*kind, &*message, in);
                    if (!*out) return std::unexpected(out->error());
                }
            }
            return {};
        }));
        if (!kind) return fail(in, missing_field("kind"));
        if (out) return std::move(*out);
        return detail::read_api_error_payload<In>(*kind, nullptr, in);
    }
    if (in.kind() == NodeKind::Array) {
        std::size_t n = in.size();
        if (n < 2) return fail(in, invalid_length(n, kEnum));
        if (n > 2) return fail(in, invalid_length(n, elements_in_sequence(2)));
        std::optional<ApiErrorKind> kind;
        std::optional<ReadResult<ApiError>> out;
        VELMORA_TRY_VOID(in.each_element([&](std::size_t i, auto& e) -> ReadResult<void> {
            if (i == 0) {
                if (e.kind() != NodeKind::String)
                    return fail(e, invalid_type(detail::found(e), kVariantIdentifier));
                VELMORA_TRY(k, detail::read_api_error_kind(e));
                kind = *k;
                return {};
            }
            out = detail::read_api_error_payload(*kind, &e, in);
            if (!*out) return std::unexpected(out->error());
            return {};
        }));
        return std::move(*out);
    }
    return fail(in, invalid_type(detail::found(in), kEnum));
}

}  // namespace velmora::api::json
