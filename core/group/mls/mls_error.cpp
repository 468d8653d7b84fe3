#include "core/group/mls/mls_error.h"

namespace velmora::group {

GroupError group_error_from_mls(const mls::Error& e) {
    return GroupError{gerr::Mls{e.text()}};
}

}  // namespace velmora::group
