#include "core/vault/msgstore/search_index.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "core/conv/search/search.h"
#include "core/vault/stored/message_record.h"

namespace velmora::vault {

void update_search_entry(SearchIndex& index, const Bytes& item, std::optional<SearchEntry> entry) {
    std::set<std::string> old_terms;
    if (auto it = index.items.find(item); it != index.items.end()) {
        old_terms = std::move(it->second.terms);
        index.items.erase(it);
    }
    static const std::set<std::string> kNone;
    const std::set<std::string>& new_terms = entry ? entry->terms : kNone;
    for (const auto& t : old_terms) {
        if (new_terms.contains(t)) continue;
        auto found = index.terms.find(t);
        if (found == index.terms.end()) continue;
        found->second.erase(item);
        if (found->second.empty()) index.terms.erase(found);
    }
    for (const auto& t : new_terms) {
        if (old_terms.contains(t)) continue;
        index.terms[t].insert(item);
    }
    if (entry) index.items.emplace(item, std::move(*entry));
}

Bytes search_item_key(const StoredMessage& m) {
    Bytes key = encode(m.conv);
    append(key, m.id);
    return key;
}

namespace {

void add_words(std::set<std::string>& terms, std::string_view text) {
    const std::string phrase = search::phrase_form(text);
    std::size_t start = 0;
    while (start < phrase.size()) {
        std::size_t end = phrase.find(' ', start);
        if (end == std::string::npos) end = phrase.size();
        if (end > start) terms.emplace(phrase.substr(start, end - start));
        start = end + 1;
    }
}

void add_texts(std::set<std::string>& terms, const content::MessageContent& c) {
    using namespace content;
    auto attachment = [&](const AttachmentContent& a) {
        add_words(terms, a.name);
        if (a.caption) add_words(terms, *a.caption);
    };
    std::visit(
        [&](const auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, TextContent>) {
                add_words(terms, b.text);
            } else if constexpr (std::is_same_v<B, ThreadReplyContent>) {
                add_words(terms, b.text.text);
            } else if constexpr (std::is_same_v<B, ForumPostBody>) {
                add_words(terms, b.title);
                add_words(terms, b.text.text);
            } else if constexpr (std::is_same_v<B, PollBody>) {
                add_words(terms, b.question);
                for (const auto& o : b.options) add_words(terms, o);
            } else if constexpr (std::is_same_v<B, EventBody>) {
                add_words(terms, b.title);
                if (b.location) add_words(terms, *b.location);
                if (b.notes) add_words(terms, *b.notes);
            } else if constexpr (std::is_same_v<B, ChecklistBody>) {
                add_words(terms, b.title);
                for (const auto& i : b.items) add_words(terms, i);
            } else if constexpr (std::is_same_v<B, AttachmentContent>) {
                attachment(b);
            } else if constexpr (std::is_same_v<B, AttachmentReplyContent> ||
                                 std::is_same_v<B, SensitiveAttachmentContent> ||
                                 std::is_same_v<B, ForwardImageContent>) {
                attachment(b.attachment);
            } else if constexpr (std::is_same_v<B, AttachmentSetContent>) {
                for (const auto& a : b.attachments) attachment(a);
                if (b.caption) add_words(terms, *b.caption);
            } else if constexpr (std::is_same_v<B, ForwardBody> ||
                                 std::is_same_v<B, StatementBody>) {
                add_words(terms, b.text);
            } else if constexpr (std::is_same_v<B, ChartBody>) {
                add_words(terms, b.title);
            } else if constexpr (std::is_same_v<B, ShipNoteBody>) {
                add_words(terms, b.headline);
            }
        },
        c);
}

}  // namespace

std::optional<SearchEntry> search_entry_of(const StoredMessage& m) {
    if (!m.content) return std::nullopt;
    SearchEntry e{m.author, m.sent_at, {}};
    if (m.edit)
        add_words(e.terms, m.edit->text);
    else
        add_texts(e.terms, *m.content);
    return e;
}

}  // namespace velmora::vault
