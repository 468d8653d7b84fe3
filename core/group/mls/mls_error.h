// Engine failures as group errors: the engine's display text and nothing else, so that no
// secret-bearing detail of the engine's state travels further.
#pragma once

#include "core/group/error/error.h"
#include "platform/mls/error.h"

namespace velmora::group {

GroupError group_error_from_mls(const mls::Error& e);

}  // namespace velmora::group
