#include "core/archive/open.h"

#include <asio/use_awaitable.hpp>

#include "base/try.h"
#include "core/env/timeout.h"

namespace velmora::archive {
namespace {

vault::VaultError stretch_stopped() {
    return vault::VaultError{
        vault::verr::Io{env::IoError::make(env::IoKind::Other, std::string(kStretchStopped))}};
}

asio::awaitable<std::expected<ArchiveWriter, vault::VaultError>> make_writer(OpenWriterArgs& a) {
    using Out = std::expected<ArchiveWriter, vault::VaultError>;
    if (passphrase_chars(a.passphrase) < kMinPassphraseChars) {
        co_return Out(std::unexpect, vault::VaultError{vault::verr::WeakPassphrase{}});
    }
    ArchiveHeader header;
    auto rng = a.env->env_rng();
    rng.fill(MutByteView(header.salt));
    rng.fill(MutByteView(header.nonce_prefix));
    std::optional<Secret<32>> stretched = co_await a.stretch(to_bytes(a.passphrase), header.salt);
    if (!stretched) co_return Out(std::unexpect, stretch_stopped());
    auto writer = ArchiveWriter::create(a.output, header, *stretched, a.binding);
    if (!writer) co_return Out(std::unexpect, writer.error());
    // A failed bundle releases the writer, which deletes its file.
    if (auto w = writer->write_record(std::move(a.bundle)); !w) {
        co_return Out(std::unexpect, w.error());
    }
    co_return Out(std::move(*writer));
}

asio::awaitable<std::expected<ArchiveReader, vault::VaultError>> make_reader(OpenReaderArgs& a) {
    using Out = std::expected<ArchiveReader, vault::VaultError>;
    auto n = a.source->length();
    if (!n) co_return Out(std::unexpect, n.error());
    if (*n < kMinFileBytes || *n > kMaxFileBytes)
        co_return Out(std::unexpect, bad_recovery().error());
    ByteArray<40> head{};
    auto got = a.source->read_at(0, MutByteView(head));
    if (!got || *got != kHeaderBytes) co_return Out(std::unexpect, bad_recovery().error());
    auto header = decode_header(ByteView(head));
    if (!header) co_return Out(std::unexpect, header.error());
    std::optional<Secret<32>> stretched = co_await a.stretch(to_bytes(a.passphrase), header->salt);
    if (!stretched) co_return Out(std::unexpect, stretch_stopped());
    auto reader = ArchiveReader::open(
        std::move(a.source),
        [&](const ByteArray<16>&) { return vault::VaultResult<Secret<32>>(stretched->clone()); },
        a.binding);
    if (!reader) co_return Out(std::unexpect, reader.error());
    co_return Out(std::move(*reader));
}

}  // namespace

std::size_t passphrase_chars(std::string_view text) noexcept {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

StretchRunner blocking_pool_stretch(env::EnvHandle env) {
    return
        [env](Bytes passphrase, ByteArray<16> salt) -> asio::awaitable<std::optional<Secret<32>>> {
            // The job is a named local: g++ 12 may destroy a capturing temporary inside a co_await
            // expression twice (here, freeing the passphrase twice).
            auto job = [pass = std::move(passphrase), salt]() mutable {
                auto r = stretch_archive_passphrase(pass, salt);
                secure_wipe(pass.data(), pass.capacity());
                return r ? std::optional<Secret<32>>(std::move(*r)) : std::nullopt;
            };
            auto out = co_await env::env_blocking(env, std::move(job));
            co_return out;
        };
}

asio::awaitable<void> open_archive_writer(OpenWriterArgs args) {
    auto outcome = co_await make_writer(args);
    WriterOpened msg{args.job, std::move(outcome)};
    // A closed queue drops the message, and with it the writer and its file.
    co_await args.to_node.async_send(std::move(msg), asio::use_awaitable);
}

asio::awaitable<void> open_archive_reader(OpenReaderArgs args) {
    auto outcome = co_await make_reader(args);
    ReaderOpened msg{args.job, std::move(outcome)};
    co_await args.to_node.async_send(std::move(msg), asio::use_awaitable);
}

}  // namespace velmora::archive
