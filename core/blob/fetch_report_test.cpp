#include "core/blob/fetch_report.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "base/log.h"
#include "core/blob/rows.h"

namespace velmora::blob {
namespace {

Id32 id_n(uint8_t n) {
    Id32 id{};
    id.fill(n);
    return id;
}

TEST(FetchReport, DoneBytesAndUnroutableSources) {
    TransferPlanState t;
    t.size = 600000;
    set_segment_bit(t.received, 0);
    set_segment_bit(t.received, 2);
    t.sources = {{0, id_n(1), {}}, {0, id_n(2), {}}, {3, id_n(3), {}}};
    LinkView links;
    auto r = transfer_report(t, id_n(9), {id_n(7)}, {}, links);
    EXPECT_EQ(r.done, 337856u);
    EXPECT_EQ(r.unroutable, 2u);  // both key sets empty: every kind-0 source; never kind 3
    links.narrow_links.insert(id_n(2));
    EXPECT_EQ(transfer_report(t, id_n(9), {}, {}, links).unroutable, 1u);

    TransferPlanState zero;
    set_segment_bit(zero.received, 0);
    EXPECT_EQ(transfer_report(zero, id_n(9), {}, {}, links).done, 0u);
}

TEST(FetchReport, CapturedEventsCarryTheirFieldsInOrder) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    sink->set_pattern("%l %v");
    auto log = logger("blob");
    log->sinks().push_back(sink);
    const auto level = log->level();
    log->set_level(spdlog::level::debug);

    TransferPlanState t;
    t.size = 262144 * 3;
    t.sources = {{0, id_n(1), {}}, {0, id_n(2), {}}};
    t.leased = {{Instant{}, 0, 0, 2}};
    t.rejected = {1};
    t.held = true;
    LinkView links;
    links.full_links.insert(id_n(1));
    log_transfer_state(t, id_n(9), {id_n(7), id_n(8)}, SourceSet{1}, links, false);
    log_transfer_state(t, id_n(9), {id_n(7)}, SourceSet{1}, links, true);
    log->sinks().pop_back();
    log->set_level(level);

    const std::string text = out.str();
    const std::string m7 = blob_id_text(id_n(7)), m8 = blob_id_text(id_n(8));
    const std::string b = blob_id_text(id_n(9));
    EXPECT_NE(text.find("debug file transfer asked its sources blob=" + b + " messages=[" + m7 +
                        "," + m8 +
                        "] sources=2 leased=1 silent=1 rejected=1 unroutable=1 held=true done=0 "
                        "size=786432 peers=["),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("info file transfer gave up blob=" + b + " messages=[" + m7 +
                        "] sources=2 silent=1 rejected=1 unroutable=1 done=0 size=786432\n"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace velmora::blob
