// The ApiError of every vault failure: one exhaustive visit, so a new vault error does not
// compile until it has its row.
#pragma once

#include "core/api/records/api_error.h"
#include "core/vault/error.h"

namespace velmora::api {

ApiError api_error_from_vault(vault::VaultError e);

}  // namespace velmora::api
