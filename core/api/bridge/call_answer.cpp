#include "core/api/bridge/call_answer.h"

#include "wire/smoke_frames.h"

namespace velmora::api {

namespace {

ApiError version_mismatch() {
    return ApiError::unavailable(wire::kVersionMismatchText);
}

}  // namespace

std::string call_answer_body(const CallOutcome& outcome) {
    std::string body;
    if (const auto* ok = std::get_if<CallOk>(&outcome)) {
        body = "{\"Ok\":";
        // Written straight into the body: a result near the frame's limit is not copied once
        // more. Invalid UTF-8 is replaced, as the kit's dump does, so this never throws.
        nlohmann::detail::serializer<json::Json> out(nlohmann::detail::output_adapter<char>(body),
                                                     ' ', json::Json::error_handler_t::replace);
        out.dump(ok->result, false, false, 0);
    } else {
        body = "{\"Err\":";
        json::write_text(std::get<ApiError>(outcome), body);
    }
    body += '}';
    // The size rule holds for the bytes that are sent, not for the result alone.
    if (body.size() > wire::kCallAnswerMaxBody) {
        body = "{\"Err\":";
        json::write_text(ApiError::unavailable(wire::kAnswerTooLargeText), body);
        body += '}';
    }
    return body;
}

CallOutcome read_call_answer(uint8_t status, std::string_view body) {
    if (status != 1 || body.empty() || body.size() > wire::kCallAnswerMaxBody)
        return version_mismatch();
    auto doc = json::parse_document(body, json::Limits{.max_bytes = wire::kCallAnswerMaxBody});
    if (!doc || doc->nodes.empty() || doc->nodes[0].kind != json::NodeKind::Object ||
        doc->nodes[0].count != 1)
        return version_mismatch();
    const std::string key = doc->nodes[1].text;
    json::TextIn value(*doc, 2);
    if (key == "Ok") return CallOk{std::move(value.take_raw().get())};
    if (key == "Err") {
        auto e = json::read<ApiError>(value);
        if (e) return std::move(*e);
    }
    return version_mismatch();
}

}  // namespace velmora::api
