// Fuzz target of the signed records a node takes from relays, the release feed and the directory.
// The first byte picks the reader: relay certificate, relay descriptor, relay link text, release
// record (decode, then the full check under fixed trust roots), release manifest JSON, a release
// taken out of a manifest, directory card. Signatures fail for fuzzed bytes; everything read
// before them runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/secret.h"
#include "platform/crypto/ed25519.h"
#include "wire/directory_card.h"
#include "wire/relay_cert.h"
#include "wire/relay_descriptor.h"
#include "wire/release.h"

namespace {

using namespace velmora;
using namespace velmora::wire;

const TrustRoots& roots() {
    static const TrustRoots r = [] {
        TrustRoots t;
        for (uint8_t i = 0; i < 3; ++i)
            t.keys[i] = crypto::ed25519_from_seed(Secret<32>(ByteArray<32>{i, 0x70})).public_key;
        return t;
    }();
    return r;
}

std::string_view text_of(ByteView v) {
    return std::string_view(reinterpret_cast<const char*>(v.data()), v.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView rest(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            (void)parse_relay_cert(rest, roots());
            break;
        case 1:
            if (auto d = parse_relay_descriptor(rest, roots()))
                (void)check_relay_descriptor_at(*d, 1'790'000'000);
            break;
        case 2:
            (void)relay_link_text(text_of(rest), roots());
            break;
        case 3:
            (void)decode_release(rest);
            (void)verify_release(Bytes(rest.begin(), rest.end()), roots());
            break;
        case 4:
            if (auto release = parse_manifest_json(text_of(rest))) (void)decode_release(*release);
            break;
        case 5:
            (void)release_from_manifest(Bytes(rest.begin(), rest.end()));
            break;
        case 6:
            (void)parse_directory_card(rest);
            break;
    }
    return 0;
}
