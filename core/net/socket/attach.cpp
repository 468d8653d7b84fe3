// The socket steps of a network open: attaching one family's physical socket to the route
// authority as the node's datagram socket, and checking that an attachment is of the family the
// QUIC endpoint start expects.
#include <limits>
#include <new>

#include "core/net/socket/peer_addr.h"
#include "core/net/socket/socket.h"

namespace velmora::net::socket {

namespace {

bool binding_is_valid(const SocketAddr& b) {
    if (b.port == 0) return false;
    if (b.is_v4()) return !(b.ip[0] >= 224 && b.ip[0] <= 239);
    if (b.flow_info != 0 || is_v4_mapped(b) || b.ip[0] == 0xff || under_alias_prefix(b.ip))
        return false;
    bool link_local = b.ip[0] == 0xfe && (b.ip[1] & 0xc0) == 0x80;
    return link_local == (b.scope_id != 0);
}

}  // namespace

std::expected<Attachment, AttachError> attach_socket(const std::shared_ptr<RouteAuthority>& a,
                                                     std::shared_ptr<env::EnvUdp> physical) {
    auto binding = physical->udp_local_addr();
    if (!binding) return std::unexpected(AttachError{binding.error()});
    if (!binding_is_valid(*binding))
        return std::unexpected(AttachError{AttachError::InvalidBinding{}});
    std::size_t n = physical->udp_max_receive_segments();
    if (n == 0 || n > std::numeric_limits<std::size_t>::max() / kLargestDatagram)
        return std::unexpected(AttachError{AttachError::InvalidBinding{}});
    Bytes buffer;
    try {
        buffer.resize(n * kLargestDatagram);
    } catch (const std::bad_alloc&) {
        return std::unexpected(
            AttachError{env::IoError::make(env::IoKind::Other, "out of memory")});
    }
    auto [tx, rx] = make_channel<RelayMessage>(kRelayQueue);
    auto socket =
        std::make_shared<VelmoraSocket>(*binding, physical, a, std::move(tx), std::move(buffer), n);
    auto guard = lock_authority_at_now(*a);
    if (!guard) return std::unexpected(AttachError{guard.error()});
    std::size_t family = family_index(*binding);
    if (live_attachment(**guard, family))
        return std::unexpected(AttachError{AttachError::AlreadyAttached{}});
    (*guard)->attachments[family] = FamilyAttachment{*binding, physical};
    return Attachment{std::move(socket), std::move(rx), static_cast<uint8_t>(family)};
}

std::string debug_text(const VelmoraSocket& s) {
    return s.is_v4() ? "VelmoraSocket { family: V4 }" : "VelmoraSocket { family: V6 }";
}

std::expected<void, ClientConfigError> attachment_fits_family(const VelmoraSocket& s,
                                                              bool want_v6) {
    SocketAddr logical = map_v4(s.binding());
    bool ok = want_v6 ? (!s.is_v4() && !is_v4_mapped(logical) && logical.port != 0)
                      : (s.is_v4() && is_v4_mapped(logical) && logical.flow_info == 0 &&
                         logical.scope_id == 0 && logical.port != 0);
    if (!ok)
        return std::unexpected(ClientConfigError{ClientConfigError::AttachmentFamilyMismatch{}});
    return {};
}

std::expected<Attachments, ClientConfigError> attachments_from(Attachment attachment) {
    bool v6 = !attachment.socket->is_v4();
    if (auto fits = attachment_fits_family(*attachment.socket, v6); !fits)
        return std::unexpected(fits.error());
    Attachments out;
    if (v6) {
        out.form = Attachments::Form::V6;
        out.v6 = std::move(attachment);
    } else {
        out.form = Attachments::Form::V4;
        out.v4 = std::move(attachment);
    }
    return out;
}

}  // namespace velmora::net::socket
