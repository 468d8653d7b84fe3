#include "core/vault/stored/message_record.h"

#include <array>
#include <utility>

namespace velmora::vault {
namespace {

constexpr std::array<std::string_view, 7> kDeliveryNames = {
    "Queued", "Sent", "Delivered", "Read", "ReDelivered", "Undelivered", "NeedsRepublish"};

// Decodes from the start of the buffer, then wipes and releases it before answering.
template <class T>
VaultResult<T> read_and_wipe(SecretBytes row) {
    SecretBytes local = std::move(row);
    auto rec = decode<T>(view(local));
    secure_wipe(MutByteView(local.data(), local.size()));
    local = SecretBytes{};
    if (!rec) return corrupt();
    return std::move(*rec);
}

}  // namespace

std::string_view delivery_name(Delivery d) noexcept {
    return kDeliveryNames[static_cast<std::size_t>(d)];
}

std::optional<Delivery> delivery_from_name(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kDeliveryNames.size(); ++i)
        if (kDeliveryNames[i] == name) return static_cast<Delivery>(i);
    return std::nullopt;
}

std::expected<MessagePayload, PayloadError> open_padded_payload(SecretBytes plaintext) {
    SecretBytes local = std::move(plaintext);
    Reader r(view(local));
    auto payload = r.read<MessagePayload>();
    bool padded = true;
    for (uint8_t b : r.rest()) padded = padded && b == 0;
    secure_wipe(MutByteView(local.data(), local.size()));
    if (!payload) return std::unexpected(PayloadError::Decode);
    if (!padded) return std::unexpected(PayloadError::Padding);
    if (encoded_size(*payload) > kMaxPayloadBytes) return std::unexpected(PayloadError::TooLarge);
    return std::move(*payload);
}

msgstate::StateTarget state_target_of(const content::MessageContent& c) noexcept {
    using msgstate::StateTarget;
    if (std::holds_alternative<content::PollBody>(c)) return StateTarget::Poll;
    if (std::holds_alternative<content::EventBody>(c)) return StateTarget::Event;
    if (std::holds_alternative<content::ChecklistBody>(c)) return StateTarget::Checklist;
    if (std::holds_alternative<content::ForumPostBody>(c)) return StateTarget::ForumPost;
    const auto* u = std::get_if<content::UnknownContent>(&c);
    if (u && u->kind == content::kind_info(28).kind) return StateTarget::ForumPost;
    return StateTarget::None;
}

VaultResult<StoredMessage> read_stored_message_row(SecretBytes row) {
    auto msg = read_and_wipe<StoredMessage>(std::move(row));
    if (!msg || !msg->content) return msg;
    if (std::holds_alternative<content::UnknownContent>(*msg->content)) {
        auto again = content::reread_unknown(*msg->content);
        if (again)
            msg->content = std::move(*again);
        else
            msg->content.reset();
    }
    return msg;
}

VaultResult<MessageState> decode_message_state_row(SecretBytes row) {
    return read_and_wipe<MessageState>(std::move(row));
}

VaultResult<std::vector<AckEntry>> decode_acks_row(SecretBytes row) {
    return read_and_wipe<std::vector<AckEntry>>(std::move(row));
}

}  // namespace velmora::vault
