// The public vector files: every case of the 25519 / ChaChaPoly / BLAKE2s suite, each run with
// two real handshake states that write and read every message, then the transport phase.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "platform/noise/handshake.h"
#include "testing/testdata.h"

namespace velmora::noise {
namespace {

using velmora::testing::hex;

constexpr std::string_view kSuite = "_25519_ChaChaPoly_BLAKE2s";

struct Message {
    Bytes payload;
    Bytes ciphertext;
};

// Which side sends the transport messages that follow the handshake.
enum class TransportOrder {
    Continue,  // the alternation goes on from the handshake's last message
    Restart,   // the initiator sends first again, then they alternate
};

struct Case {
    std::string name;
    HandshakeConfig initiator;
    HandshakeConfig responder;
    std::vector<Message> messages;
    std::optional<Bytes> handshake_hash;
    TransportOrder order = TransportOrder::Continue;
};

PrivateKey private_key(std::string_view text) {
    return PrivateKey(hex(text));
}
PublicKey public_key(std::string_view text) {
    auto b = hex(text);
    PublicKey k{};
    std::copy_n(b.begin(), std::min(b.size(), k.size()), k.begin());
    return k;
}
PublicKey public_of(std::string_view private_text) {
    return X25519Dh{}.public_key(private_key(private_text));
}

HandshakeConfig base_config(const std::string& name, Role role) {
    HandshakeConfig c;
    c.protocol_name = name;
    c.role = role;
    // Every random value is pinned by the vectors: a draw would be a fault.
    c.rng = std::make_shared<NoDrawRandom>();
    return c;
}

// The JSON vector file: keys of both sides given separately, remote statics as public keys.
std::vector<Case> json_file_cases() {
    auto doc = velmora::testing::read_json("noise/cacophony.txt");
    std::vector<Case> out;
    for (const auto& v : doc["vectors"]) {
        std::string name = v["protocol_name"];
        if (!name.ends_with(kSuite)) continue;
        Case c;
        c.name = name;
        c.initiator = base_config(name, Role::Initiator);
        c.responder = base_config(name, Role::Responder);
        auto side = [&](HandshakeConfig& cfg, const std::string& prefix) {
            auto field = [&](const char* f) { return prefix + f; };
            cfg.prologue = hex(v.value(field("prologue"), std::string{}));
            if (v.contains(field("static")))
                cfg.local_static = private_key(v[field("static")].get<std::string>());
            if (v.contains(field("ephemeral")))
                cfg.local_ephemeral = private_key(v[field("ephemeral")].get<std::string>());
            if (v.contains(field("remote_static")))
                cfg.remote_static = public_key(v[field("remote_static")].get<std::string>());
            if (v.contains(field("psks")))
                for (const auto& psk : v[field("psks")])
                    cfg.psks.emplace_back(hex(psk.get<std::string>()));
        };
        side(c.initiator, "init_");
        side(c.responder, "resp_");
        for (const auto& m : v["messages"])
            c.messages.push_back(
                {hex(m["payload"].get<std::string>()), hex(m["ciphertext"].get<std::string>())});
        c.handshake_hash = hex(v["handshake_hash"].get<std::string>());
        out.push_back(std::move(c));
    }
    return out;
}

// The key=value file: records split by blank lines, every key given as a private key, one
// pre-shared key, and transport messages that start again with the initiator.
std::vector<Case> keyvalue_file_cases() {
    std::istringstream in(velmora::testing::read_text("noise/vectors.txt"));
    std::vector<std::map<std::string, std::string>> records(1);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!records.back().empty()) records.emplace_back();
            continue;
        }
        auto eq = line.find('=');
        records.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::vector<Case> out;
    for (auto& r : records) {
        if (!r.contains("handshake") || !r["handshake"].ends_with(kSuite)) continue;
        std::string name = r["handshake"];
        Case c;
        c.name = name;
        c.initiator = base_config(name, Role::Initiator);
        c.responder = base_config(name, Role::Responder);
        c.order = TransportOrder::Restart;
        for (auto* cfg : {&c.initiator, &c.responder}) {
            if (r.contains("prologue")) cfg->prologue = hex(r["prologue"]);
            if (r.contains("preshared_key")) cfg->psks.emplace_back(hex(r["preshared_key"]));
        }
        if (r.contains("init_static")) {
            c.initiator.local_static = private_key(r["init_static"]);
            c.responder.remote_static = public_of(r["init_static"]);
        }
        if (r.contains("resp_static")) {
            c.responder.local_static = private_key(r["resp_static"]);
            c.initiator.remote_static = public_of(r["resp_static"]);
        }
        c.initiator.local_ephemeral = private_key(r["gen_init_ephemeral"]);
        c.responder.local_ephemeral = private_key(r["gen_resp_ephemeral"]);
        for (int i = 0; r.contains("msg_" + std::to_string(i) + "_ciphertext"); ++i) {
            std::string k = "msg_" + std::to_string(i);
            c.messages.push_back({hex(r[k + "_payload"]), hex(r[k + "_ciphertext"])});
        }
        out.push_back(std::move(c));
    }
    return out;
}

void run_case(Case& c) {
    SCOPED_TRACE(c.name);
    auto init = HandshakeState::create(std::move(c.initiator));
    auto resp = HandshakeState::create(std::move(c.responder));
    ASSERT_TRUE(init.has_value()) << to_text(init.error());
    ASSERT_TRUE(resp.has_value()) << to_text(resp.error());

    std::size_t i = 0;
    for (; i < c.messages.size() && !init->is_finished(); ++i) {
        SCOPED_TRACE("handshake message " + std::to_string(i));
        bool from_initiator = i % 2 == 0;
        HandshakeState& writer = from_initiator ? *init : *resp;
        HandshakeState& reader = from_initiator ? *resp : *init;
        ASSERT_TRUE(writer.is_my_turn());
        auto ct = writer.write_message(c.messages[i].payload);
        ASSERT_TRUE(ct.has_value()) << to_text(ct.error());
        EXPECT_EQ(to_hex(*ct), to_hex(c.messages[i].ciphertext));
        auto pt = reader.read_message(*ct);
        ASSERT_TRUE(pt.has_value()) << to_text(pt.error());
        EXPECT_EQ(to_hex(view(*pt)), to_hex(c.messages[i].payload));
    }
    ASSERT_TRUE(init->is_finished());
    ASSERT_TRUE(resp->is_finished());
    EXPECT_EQ(init->handshake_hash(), resp->handshake_hash());
    if (c.handshake_hash) {
        EXPECT_EQ(to_hex(init->handshake_hash()), to_hex(*c.handshake_hash));
    }

    auto ti = init->transport();
    auto tr = resp->transport();
    ASSERT_TRUE(ti.has_value());
    ASSERT_TRUE(tr.has_value());
    bool one_way = init->pattern().one_way;
    if (one_way && c.order == TransportOrder::Restart) {
        // That file alternates even after a one-way handshake, the recipient sending with the
        // second Split key. The states refuse that direction, so the test keys it from Split.
        auto keys = resp->split();
        ASSERT_TRUE(keys.has_value());
        tr->send = CipherState(keys->k2.clone());
        ti->receive = CipherState(std::move(keys->k2));
        one_way = false;
    }
    std::size_t handshake_messages = i;
    for (; i < c.messages.size(); ++i) {
        SCOPED_TRACE("transport message " + std::to_string(i));
        std::size_t turn = c.order == TransportOrder::Continue ? i : i - handshake_messages;
        bool from_initiator = one_way || turn % 2 == 0;
        TransportState& writer = from_initiator ? *ti : *tr;
        TransportState& reader = from_initiator ? *tr : *ti;
        auto ct = writer.send.encrypt({}, c.messages[i].payload);
        ASSERT_TRUE(ct.has_value()) << to_text(ct.error());
        EXPECT_EQ(to_hex(*ct), to_hex(c.messages[i].ciphertext));
        auto pt = reader.receive.decrypt({}, *ct);
        ASSERT_TRUE(pt.has_value()) << to_text(pt.error());
        EXPECT_EQ(to_hex(view(*pt)), to_hex(c.messages[i].payload));
    }
}

TEST(NoiseVectors, JsonFileEveryCaseOfTheSuite) {
    auto cases = json_file_cases();
    // 59 cases: the fundamental, one-way, deferred and psk patterns of this suite.
    ASSERT_EQ(cases.size(), 59u);
    for (auto& c : cases) run_case(c);
}

TEST(NoiseVectors, KeyValueFileEveryCaseOfTheSuite) {
    auto cases = keyvalue_file_cases();
    ASSERT_EQ(cases.size(), 240u);
    std::size_t xxpsk0 = 0;
    for (auto& c : cases) {
        xxpsk0 += c.name == "Noise_XXpsk0_25519_ChaChaPoly_BLAKE2s";
        run_case(c);
    }
    EXPECT_EQ(xxpsk0, 4u);
}

}  // namespace
}  // namespace velmora::noise
