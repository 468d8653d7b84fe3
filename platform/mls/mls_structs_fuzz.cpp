// Fuzz target of every MLS structure's decoder. The first byte picks the structure; whatever
// decodes must encode back to exactly the input, since the decoder accepts only the one canonical
// encoding of each value. Two deeper checks follow a decode: a key package is validated whole at
// a fixed time, and a ratchet tree is imported and put through a joiner's checks against its own
// tree hash (signatures fail for fuzzed keys, but everything before them runs).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "mls_crypto/provider.h"
#include "platform/mls/key_package.h"
#include "platform/mls/ratchet_tree.h"
#include "platform/mls/structs.h"

namespace {

using namespace velmora;
using namespace velmora::mls;

constexpr uint64_t kNow = 1'800'000'000;  // a fixed time inside the test vectors' lifetimes
constexpr uint8_t kGroupId[] = {'g', 'r', 'o', 'u', 'p'};

mls_crypto::Provider& provider() {
    static mls_crypto::Provider p;
    return p;
}

template <class T>
const T* canonical(ByteView input, std::optional<T>& out) {
    auto decoded = decode<T>(input);
    if (!decoded) return nullptr;
    auto again = encode(*decoded);
    if (!again || again->size() != input.size() ||
        (input.size() > 0 && std::memcmp(again->data(), input.data(), input.size()) != 0))
        std::abort();
    auto back = decode<T>(*again);
    if (!back || !(*back == *decoded)) std::abort();
    out = std::move(*decoded);
    return &*out;
}

template <class T>
void check(ByteView input) {
    std::optional<T> value;
    canonical<T>(input, value);
}

void key_package(ByteView input) {
    std::optional<KeyPackage> kp;
    if (!canonical<KeyPackage>(input, kp)) return;
    (void)validate_key_package(provider(), *kp, kNow);
    (void)key_package_ref(provider(), *kp);
}

void ratchet_tree(ByteView input) {
    if (input.empty()) return;
    // The first byte picks the suite, so that every hash length is exercised.
    const auto suite = static_cast<CipherSuite>(1 + input[0] % 7);
    std::optional<RatchetTree> nodes;
    if (!canonical<RatchetTree>(input.subspan(1), nodes)) return;
    auto tree = Tree::import(provider(), suite, *nodes);
    if (!tree) return;
    auto exported = encode(tree->export_tree());
    if (!exported) std::abort();
    auto hash = tree->tree_hash(provider());
    if (!hash) return;
    (void)tree->verify_parent_hashes(provider());
    (void)tree->verify_unmerged_leaves();
    (void)validate_tree_for_join(provider(), *tree, ByteView(kGroupId), *hash, kNow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const ByteView body(data + 1, size - 1);
    switch (data[0] % 20) {
        case 0:
            key_package(body);
            break;
        case 1:
            ratchet_tree(body);
            break;
        case 2:
            check<LeafNode>(body);
            break;
        case 3:
            check<GroupInfo>(body);
            break;
        case 4:
            check<Welcome>(body);
            break;
        case 5:
            check<GroupSecrets>(body);
            break;
        case 6:
            check<Commit>(body);
            break;
        case 7:
            check<Proposal>(body);
            break;
        case 8:
            check<UpdatePath>(body);
            break;
        case 9:
            check<GroupContext>(body);
            break;
        case 10:
            check<PublicMessage>(body);
            break;
        case 11:
            check<PrivateMessage>(body);
            break;
        case 12:
            check<FramedContent>(body);
            break;
        case 13:
            check<Credential>(body);
            break;
        case 14:
            check<Capabilities>(body);
            break;
        case 15:
            check<EncryptedGroupSecrets>(body);
            break;
        case 16:
            check<PreSharedKeyId>(body);
            break;
        case 17:
            check<HpkeCiphertext>(body);
            break;
        case 18:
            check<ParentNode>(body);
            break;
        case 19:
            check<Extension>(body);
            break;
    }
    return 0;
}
