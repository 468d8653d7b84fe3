// The answer body of a call that a companion device forwarded to the main device: {"Ok":<result>}
// or {"Err":<ApiError>} as compact text, never longer than a call answer frame may carry; and
// reading it back, where anything that is not exactly one of the two is a version mismatch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/api/json/value.h"
#include "core/api/records/api_error.h"

namespace velmora::api {

struct CallOk {
    json::Json result;
};
using CallOutcome = std::variant<CallOk, ApiError>;

// The body to send; when the complete text would be longer than the frame's limit, the
// too-large error in its place.
std::string call_answer_body(const CallOutcome& outcome);

// The outcome of a received answer (`status` 1 carries a body); any other status, a body over
// the limit, text that is not JSON, or JSON that is not exactly {"Ok":...} or {"Err":<ApiError>}
// gives `unavailable` with the version-mismatch text.
CallOutcome read_call_answer(uint8_t status, std::string_view body);

}  // namespace velmora::api
