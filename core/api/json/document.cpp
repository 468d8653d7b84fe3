#include "core/api/json/document.h"

#include "core/api/json/parser.h"

namespace velmora::api::json {

std::string position_suffix(std::string_view text, std::size_t offset) {
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i + 1 < offset; ++i)
        if (text[i] == '\n') ++line, line_start = i + 1;
    std::size_t column = offset > line_start ? offset - line_start : 0;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Document::position(uint32_t end) const {
    return position_suffix(source, end);
}

namespace {

class DocumentBuilder {
  public:
    explicit DocumentBuilder(Document& d) : d_(d) {}

    void null(uint32_t end) { leaf(NodeKind::Null, end); }
    void boolean(bool b, uint32_t end) { leaf(NodeKind::Bool, end).flag = b; }
    void unsigned_(uint64_t u, uint32_t end) { leaf(NodeKind::Unsigned, end).num.u = u; }
    void signed_(int64_t i, uint32_t end) { leaf(NodeKind::Signed, end).num.i = i; }
    void floating(double v, uint32_t end) { leaf(NodeKind::Float, end).num.d = v; }
    void string(std::string&& s, uint32_t end) { leaf(NodeKind::String, end).text = std::move(s); }
    void key(std::string&& s) { leaf(NodeKind::String, 0).text = std::move(s); }
    void begin_array() { open(NodeKind::Array); }
    void begin_object() { open(NodeKind::Object); }
    void end_array(uint32_t count, uint32_t end) { close(count, end); }
    void end_object(uint32_t count, uint32_t end) { close(count, end); }

  private:
    DocNode& leaf(NodeKind k, uint32_t end) {
        auto& n = d_.nodes.emplace_back();
        n.kind = k;
        n.end = end;
        n.next = static_cast<uint32_t>(d_.nodes.size());
        return n;
    }
    void open(NodeKind k) {
        open_.push_back(static_cast<uint32_t>(d_.nodes.size()));
        d_.nodes.emplace_back().kind = k;
    }
    void close(uint32_t count, uint32_t end) {
        auto& n = d_.nodes[open_.back()];
        open_.pop_back();
        n.count = count;
        n.end = end;
        n.next = static_cast<uint32_t>(d_.nodes.size());
    }

    Document& d_;
    std::vector<uint32_t> open_;
};

}  // namespace

ReadResult<Document> parse_document(std::string_view text, const Limits& limits) {
    Document d;
    d.source = text;
    if (text.size() <= limits.max_bytes) d.nodes.reserve(text.size() / 8 + 4);
    DocumentBuilder b(d);
    detail::Parser<DocumentBuilder> p(text, limits, b);
    VELMORA_TRY_VOID(p.run());
    return d;
}

}  // namespace velmora::api::json
