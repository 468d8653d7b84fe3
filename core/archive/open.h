// The two opening tasks of the history archive: each stretches the passphrase off the node
// thread, then hands a ready writer or reader, or the error, to the node through its inbound
// queue. A task always sends its message, also when the stretch job stopped without answering.
#pragma once

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/channel.h"
#include "core/archive/stream.h"
#include "core/env/env.h"

namespace velmora::archive {

inline constexpr std::size_t kMinPassphraseChars = 8;
inline constexpr std::string_view kStretchStopped = "Argon2 worker stopped";

// Runs the stretch as a blocking job; none when the job ended without an answer.
using StretchRunner =
    std::function<asio::awaitable<std::optional<Secret<32>>>(Bytes passphrase, ByteArray<16> salt)>;
// The real one: Argon2id on the environment's blocking pool.
StretchRunner blocking_pool_stretch(env::EnvHandle env);

struct WriterOpened {
    uint64_t job = 0;
    std::expected<ArchiveWriter, vault::VaultError> outcome;
};
struct ReaderOpened {
    uint64_t job = 0;
    std::expected<ArchiveReader, vault::VaultError> outcome;
};

struct OpenWriterArgs {
    std::filesystem::path output;
    std::string passphrase;
    ArchiveBundle bundle;
    env::EnvHandle env;
    Sender<WriterOpened> to_node;
    ByteArray<32> binding{};
    uint64_t job = 0;
    StretchRunner stretch;
};
struct OpenReaderArgs {
    std::string passphrase;
    env::EnvHandle env;
    Sender<ReaderOpened> to_node;
    std::unique_ptr<ArchiveSource> source;
    ByteArray<32> binding{};
    uint64_t job = 0;
    StretchRunner stretch;
};

// Unicode scalar values of UTF-8 text: its bytes that are not continuation bytes.
std::size_t passphrase_chars(std::string_view text) noexcept;

asio::awaitable<void> open_archive_writer(OpenWriterArgs args);
asio::awaitable<void> open_archive_reader(OpenReaderArgs args);

}  // namespace velmora::archive
