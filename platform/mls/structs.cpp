// The type numbers of the tagged structures, read from their declared tags.
#include "platform/mls/structs.h"

namespace velmora::mls {

uint16_t Credential::credential_type() const {
    return MlsVariantTags<decltype(value)>::kTags[value.index()];
}

uint16_t Proposal::proposal_type() const {
    return MlsVariantTags<decltype(value)>::kTags[value.index()];
}

}  // namespace velmora::mls
