#include "core/archive/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/try.h"
#include "platform/crypto/aead.h"

namespace velmora::archive {
namespace {

std::unexpected<vault::VaultError> os_fail(int code) {
    return vault::io_fail(env::IoError::os(code));
}

int write_all(int fd, ByteView data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

class FileSource final : public ArchiveSource {
  public:
    explicit FileSource(int fd) : fd_(fd) {}
    ~FileSource() override { ::close(fd_); }
    vault::VaultResult<uint64_t> length() override {
        const off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) return os_fail(errno);
        return static_cast<uint64_t>(end);
    }
    vault::VaultResult<std::size_t> read_at(uint64_t offset, MutByteView out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return os_fail(errno);
            }
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

  private:
    int fd_;
};

}  // namespace

// ---- Writer ----

vault::VaultResult<ArchiveWriter> ArchiveWriter::create(const std::filesystem::path& path,
                                                        const ArchiveHeader& header,
                                                        const Secret<32>& stretched,
                                                        const ByteArray<32>& binding) {
    ArchiveWriter w;
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_fail(errno);
    w.fd_ = fd;
    w.path_ = path;
    w.key_ = archive_key(stretched.view());
    w.prefix_ = header.nonce_prefix;
    const auto head = encode_header(header);
    w.aad_ = archive_aad(head, binding);
    if (const int err = write_all(fd, ByteView(head)); err != 0) return os_fail(err);
    return w;
}

ArchiveWriter::ArchiveWriter(ArchiveWriter&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::exchange(o.fd_, -1)),
      key_(std::move(o.key_)),
      prefix_(o.prefix_),
      aad_(o.aad_),
      counter_(o.counter_),
      order_(o.order_) {}

ArchiveWriter& ArchiveWriter::operator=(ArchiveWriter&& o) noexcept {
    if (this != &o) {
        discard();
        path_ = std::move(o.path_);
        fd_ = std::exchange(o.fd_, -1);
        key_ = std::move(o.key_);
        prefix_ = o.prefix_;
        aad_ = o.aad_;
        counter_ = o.counter_;
        order_ = o.order_;
    }
    return *this;
}

ArchiveWriter::~ArchiveWriter() {
    discard();
}

void ArchiveWriter::discard() noexcept {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

vault::VaultResult<void> ArchiveWriter::seal_and_write(const ArchiveRecord& r, bool last) {
    if (fd_ < 0) return vault::corrupt();
    const SecretBytes plain = encode_archive_record(r);
    if (plain.size() > (counter_ == 0 ? kFirstRecordMax : kRecordMax)) return vault::corrupt();
    if (counter_ == kLastCounter) return vault::corrupt();
    const uint32_t c = counter_++;
    const auto nonce = record_nonce(prefix_, c, last);
    Bytes frame(4 + plain.size() + kTag);
    const auto len = static_cast<uint32_t>(plain.size() + kTag);
    for (int k = 0; k < 4; ++k) frame[k] = static_cast<uint8_t>(len >> (8 * (3 - k)));
    auto sealed =
        crypto::aead_seal_into(crypto::Aead::XChaCha20Poly1305, key_.view(), ByteView(nonce),
                               ByteView(aad_), view(plain), MutByteView(frame).subspan(4));
    if (!sealed) return vault::corrupt();
    if (const int err = write_all(fd_, frame); err != 0) return os_fail(err);
    return {};
}

vault::VaultResult<void> ArchiveWriter::write_record(const ArchiveRecord& r) {
    if (kind_of(r) == ArchiveKind::End) return vault::corrupt();
    ArchiveOrder next = order_;
    if (!next.take(r)) return vault::corrupt();
    VELMORA_TRY_VOID(seal_and_write(r, false));
    order_ = next;
    return {};
}

vault::VaultResult<void> ArchiveWriter::write_rows(std::vector<Bytes> rows) {
    if (!rows_within_limits(rows)) return vault::corrupt();
    return write_record(ArchiveRows{std::move(rows)});
}

vault::VaultResult<std::filesystem::path> ArchiveWriter::finish() {
    const ArchiveRecord end = ArchiveEnd{order_.rows_so_far()};
    if (!order_.take(end)) return vault::corrupt();
    VELMORA_TRY_VOID(seal_and_write(end, true));
    // Durable before the caller renames it into place.
    while (::fdatasync(fd_) != 0) {
        if (errno != EINTR) return os_fail(errno);
    }
    if (::close(std::exchange(fd_, -1)) != 0) {
        const int err = errno;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        return os_fail(err);
    }
    return path_;
}

// ---- Reader ----

vault::VaultResult<std::unique_ptr<ArchiveSource>> open_archive_file(
    const std::filesystem::path& path) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return os_fail(errno);
    return std::unique_ptr<ArchiveSource>(std::make_unique<FileSource>(fd));
}

vault::VaultResult<ArchiveReader> ArchiveReader::open(std::unique_ptr<ArchiveSource> source,
                                                      const StretchFn& stretch,
                                                      const ByteArray<32>& binding) {
    VELMORA_TRY(n, source->length());
    if (*n < kMinFileBytes || *n > kMaxFileBytes) return bad_recovery();
    ByteArray<40> head{};
    auto got = source->read_at(0, MutByteView(head));
    if (!got || *got != kHeaderBytes) return bad_recovery();
    VELMORA_TRY(header, decode_header(ByteView(head)));
    VELMORA_TRY(stretched, stretch(header->salt));
    ArchiveReader r;
    r.source_ = std::move(source);
    r.length_ = *n;
    r.key_ = archive_key(stretched->view());
    r.prefix_ = header->nonce_prefix;
    r.aad_ = archive_aad(head, binding);
    return r;
}

void ArchiveReader::rewind() noexcept {
    pos_ = kHeaderBytes;
    counter_ = 0;
}

vault::VaultResult<std::optional<ArchiveRecord>> ArchiveReader::next() {
    if (pos_ == length_) return std::optional<ArchiveRecord>{};
    ByteArray<4> lenb{};
    VELMORA_TRY(got, source_->read_at(pos_, MutByteView(lenb)));
    if (*got != 4) return bad_recovery();
    const uint32_t len = uint32_t{lenb[0]} << 24 | uint32_t{lenb[1]} << 16 |
                         uint32_t{lenb[2]} << 8 | uint32_t{lenb[3]};
    const uint64_t max = counter_ == 0 ? kFirstRecordMax + kTag : kRecordMax + kTag;
    if (len < kTag || len > max || pos_ + 4 + len > length_) return bad_recovery();
    Bytes sealed(len);
    VELMORA_TRY(body, source_->read_at(pos_ + 4, MutByteView(sealed)));
    if (*body != len) return bad_recovery();
    if (counter_ == kLastCounter) return bad_recovery();
    const uint32_t c = counter_++;
    const bool last = pos_ + 4 + len == length_;
    const auto nonce = record_nonce(prefix_, c, last);
    SecretBytes plain(len - kTag);
    if (!crypto::aead_open_into(crypto::Aead::XChaCha20Poly1305, key_.view(), ByteView(nonce),
                                ByteView(aad_), sealed, MutByteView(plain.data(), plain.size()))) {
        return bad_recovery();
    }
    auto rec = decode_archive_record(view(plain));
    if (!rec) return bad_recovery();
    if ((kind_of(*rec) == ArchiveKind::End) != last) return bad_recovery();
    pos_ += 4 + len;
    return rec;
}

}  // namespace velmora::archive
