// Fuzz target of the text codecs in base. The first byte picks the decoder: Base58, Base64,
// Base64url, hexadecimal, or the JSON reader kit's parser. What decodes must encode to text that
// decodes to the same value; JSON must dump to text that parses to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base58.h"
#include "base/base64.h"
#include "base/bytes.h"
#include "base/json_read.h"

namespace {

using namespace velmora;

template <class Decode, class Encode>
void round_trip(std::string_view text, Decode decode, Encode encode) {
    auto bytes = decode(text);
    if (!bytes) return;
    auto back = decode(encode(*bytes));
    if (!back || *back != *bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            round_trip(
                text, [](std::string_view t) { return base58_decode(t); },
                [](const Bytes& b) { return base58_encode(b); });
            break;
        case 1:
            round_trip(
                text, [](std::string_view t) { return base64_decode(t); },
                [](const Bytes& b) { return base64_encode(b); });
            break;
        case 2:
            round_trip(
                text, [](std::string_view t) { return base64url_decode(t); },
                [](const Bytes& b) { return base64url_encode(b); });
            break;
        case 3:
            round_trip(
                text, [](std::string_view t) { return from_hex(t); },
                [](const Bytes& b) { return to_hex(b); });
            break;
        case 4:
            if (auto j = json::parse(text)) {
                auto back = json::parse(json::dump(*j));
                if (!back || !(*back == *j)) std::abort();
            }
            break;
    }
    return 0;
}
