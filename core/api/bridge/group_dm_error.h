// The ApiError of every group and direct-message failure. The group conversion is one exhaustive
// visit, so a new group error does not compile until it has its row; the direct-message one is an
// exhaustive switch over the error's kind. An error that carries a vault error maps exactly as
// that vault error does.
#pragma once

#include "core/api/records/api_error.h"
#include "core/dm/error.h"
#include "core/group/error/error.h"

namespace velmora::api {

ApiError api_error_from_group(group::GroupError e);
ApiError api_error_from_dm(dm::DmError e);
// A content refusal that reaches a command as a bare code: a missing target is answered as gone,
// any other code as the direct-message content error.
ApiError api_error_from_content_refusal(group::SignalRefusal r);

}  // namespace velmora::api
