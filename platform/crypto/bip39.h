// Recovery words (BIP-39, English list): entropy to words with its checksum, and back.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/secret.h"

namespace velmora::crypto {

enum class Bip39Error { BadEntropyLength, BadWordCount, UnknownWord, BadChecksum };
std::string_view to_text(Bip39Error e);

// The 2048 English words in list order.
const std::array<std::string_view, 2048>& bip39_english();
// Index of a word in the English list, or -1.
int bip39_index(std::string_view word);

// 16, 20, 24, 28 or 32 bytes of entropy give 12, 15, 18, 21 or 24 words, joined by single spaces.
std::expected<SecretBytes, Bip39Error> bip39_encode(ByteView entropy);
// Words separated by runs of white space; lower-case English words only.
std::expected<SecretBytes, Bip39Error> bip39_decode(std::string_view words);
// The 64-byte seed (PBKDF2-HMAC-SHA512, 2048 rounds, salt "mnemonic" + passphrase).
Secret<64> bip39_seed(std::string_view words, std::string_view passphrase);

}  // namespace velmora::crypto
