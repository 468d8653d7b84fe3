// The confirmed and interim transcript hashes that chain the commits of a group.
//
//   confirmed[n] = Hash(interim[n-1] || ConfirmedTranscriptHashInput[n])
//   interim[n]   = Hash(confirmed[n] || InterimTranscriptHashInput[n])
//
// ConfirmedTranscriptHashInput is the wire format, the FramedContent and the signature of the
// commit; InterimTranscriptHashInput is its confirmation tag with its size prefix.
#pragma once

#include "base/bytes.h"
#include "platform/mls/crypto.h"
#include "platform/mls/error.h"
#include "platform/mls/structs.h"

namespace velmora::mls {

// An AuthenticatedContent of a commit as its two transcript inputs.
struct TranscriptInputs {
    Bytes confirmed_input;   // wire_format || FramedContent || signature<V>
    Bytes confirmation_tag;  // the tag itself, without its size prefix
};

// Splits an encoded AuthenticatedContent whose content is a commit; anything else, a trailing
// byte or a truncated input is a decode error.
Result<TranscriptInputs> transcript_inputs(ByteView authenticated_content);

// One step: Hash(interim_before || confirmed_input).
Result<Bytes> confirmed_transcript_hash(CryptoProvider& p, CipherSuite suite,
                                        ByteView interim_before, ByteView confirmed_input);
// Hash(confirmed || confirmation_tag<V>).
Result<Bytes> interim_transcript_hash(CryptoProvider& p, CipherSuite suite, ByteView confirmed,
                                      ByteView confirmation_tag);
// The confirmed hash of the epoch a commit makes, from the parent epoch's confirmed hash and
// confirmation tag: the interim hash of the parent, then one confirmed step.
Result<Bytes> transcript_hash_after(CryptoProvider& p, CipherSuite suite, ByteView parent_confirmed,
                                    ByteView parent_confirmation_tag, ByteView confirmed_input);

}  // namespace velmora::mls
