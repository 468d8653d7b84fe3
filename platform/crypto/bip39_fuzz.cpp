// Fuzz target of recovery phrases: what a BIP-39 phrase decodes to must encode to a phrase that
// decodes to the same entropy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/crypto/bip39.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view words(reinterpret_cast<const char*>(data), size);
    auto entropy = crypto::bip39_decode(words);
    if (!entropy) return 0;
    auto phrase = crypto::bip39_encode(view(*entropy));
    if (!phrase) std::abort();
    auto back = crypto::bip39_decode(
        std::string_view(reinterpret_cast<const char*>(phrase->data()), phrase->size()));
    if (!back || *back != *entropy) std::abort();
    return 0;
}
