#include "core/net/socket/errors.h"

namespace velmora::net::socket {

namespace {
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace

std::string attach_error_text(const AttachError& e) {
    return std::visit(Overload{
                          [](const AttachError::AlreadyAttached&) -> std::string {
                              return "family already attached";
                          },
                          [](const AttachError::InvalidBinding&) -> std::string {
                              return "invalid raw receive capability or binding";
                          },
                          [](const env::IoError& io) { return io.display(); },
                          [](ForwardingError f) { return std::string(forwarding_error_text(f)); },
                      },
                      e.error);
}

std::string client_config_error_text(const ClientConfigError& e) {
    using C = ClientConfigError;
    return std::visit(
        Overload{
            [](const C::AttachmentFamilyMismatch&) -> std::string {
                return "attachment family or logical address mismatch";
            },
            [](const C::AuthorityMismatch&) -> std::string {
                return "attachments belong to different route authorities";
            },
            [](const C::WallTimeOutOfRange&) -> std::string {
                return "Env wall time out of range";
            },
            [](const C::UnsupportedProvider&) -> std::string {
                return "TLS provider does not support Ed25519 verification";
            },
            [](const C::Allocation&) -> std::string {
                return "bounded handshake storage allocation failed";
            },
            [](const C::Tls& t) { return t.text; },
            [](const C::InitialCipher& c) -> std::string {
                return c.invalid ? "invalid cipher suite specified"
                                 : "no initial cipher suite found";
            },
            [](const C::Io& io) -> std::string {
                return std::string(io.family == C::Family::V4 ? "V4" : "V6") +
                       " endpoint startup failed";
            },
            [](const C::Bluetooth&) -> std::string { return "Bluetooth endpoint startup failed"; },
        },
        e.error);
}

std::string release_refusal_name(ReleaseRefusal r, bool unverified) {
    std::string name;
    switch (r) {
        case ReleaseRefusal::UnknownReleaseKey:
            name = "UnknownReleaseKey";
            break;
        case ReleaseRefusal::RetiredRelease:
            name = "RetiredRelease";
            break;
        case ReleaseRefusal::InvalidProof:
            name = "InvalidProof";
            break;
        case ReleaseRefusal::NoManifest:
            name = "NoManifest";
            break;
    }
    if (unverified)
        name +=
            " (unverified: raised at the attempt deadline, the only answer was an "
            "unauthenticated pre-session refusal)";
    return name;
}

}  // namespace velmora::net::socket
