#include "core/blob/error.h"

namespace velmora::blob {
namespace {

struct Text {
    std::string operator()(const berr::Unavailable&) const {
        return "File is unavailable from online members. Retry later.";
    }
    std::string operator()(const berr::DiscoveryLimited&) const {
        return "blob discovery rate or TTL exceeded";
    }
    std::string operator()(const berr::TooLarge&) const { return "blob too large"; }
    std::string operator()(const berr::BadReference&) const { return "blob reference refused"; }
    std::string operator()(const berr::BadSegment&) const { return "segment failed verification"; }
    std::string operator()(const berr::BadIndex&) const {
        return "index does not match the blob id";
    }
    std::string operator()(const berr::Aead&) const { return "decryption failed"; }
    std::string operator()(const berr::Vault& v) const { return vault::vault_error_text(v.error); }
    std::string operator()(const berr::Frame& f) const { return wire::to_text(f.error); }
};

}  // namespace

namespace berr {
Frame::Frame(wire::FrameError e) : error(std::move(e)) {}
Frame::Frame(const Frame&) = default;
Frame::Frame(Frame&&) noexcept = default;
Frame& Frame::operator=(const Frame&) = default;
Frame& Frame::operator=(Frame&&) noexcept = default;
Frame::~Frame() = default;
}  // namespace berr

std::string to_text(const BlobError& e) {
    return std::visit(Text{}, e.value);
}

}  // namespace velmora::blob
