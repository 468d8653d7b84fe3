#include "base/try.h"
#include "core/model/capabilities.h"
#include "core/model/status.h"

namespace velmora::json {

ReadResult<model::RelayStatusView> Codec<model::RelayStatusView>::read(const Json& j) {
    VELMORA_TRY(state, read_tag(j, "state", states));
    switch (*state) {
        case 0:
            return model::RelayConnecting{};
        case 1:
            return model::RelayConnected{};
        case 2:
            return model::RelayDown{};
        case 3:
            return model::RelayClosed{};
        case 4: {
            VELMORA_TRY(m, tagged_member(j, "code"));
            auto code = json::read<model::RelayAdmissionCode>(**m);
            if (!code) return std::unexpected(ReadError{"field `code`: " + code.error().text});
            return model::RelayAdmissionFailed{*code};
        }
        default: {
            VELMORA_TRY(m, tagged_member(j, "reason"));
            auto reason = json::read<model::RelayCertStatus>(**m);
            if (!reason)
                return std::unexpected(ReadError{"field `reason`: " + reason.error().text});
            return model::RelayRejected{*reason};
        }
    }
}

}  // namespace velmora::json
