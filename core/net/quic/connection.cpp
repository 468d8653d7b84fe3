#include "core/net/quic/connection.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <algorithm>
#include <cstring>

namespace velmora::net::quic {

namespace {

constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:-SIGN-ALL:+SIGN-EDDSA-ED25519:-CTYPE-ALL:"
    "+CTYPE-CLI-RAWPK:+CTYPE-SRV-RAWPK:%DISABLE_TLS13_COMPAT_MODE";

constexpr std::size_t kTlsAlpnLimit = 8;

std::string gnutls_text(int rv) {
    return gnutls_strerror(rv);
}

}  // namespace

uint64_t to_ngtcp2_ts(Instant t) {
    constexpr uint64_t kMaxSecs = (UINT64_MAX - kNanosPerSec) / kNanosPerSec;
    if (t.s >= kMaxSecs) return UINT64_MAX - 1;
    return t.s * kNanosPerSec + t.ns;
}

namespace {
Instant from_ngtcp2_ts(uint64_t ts) {
    if (ts == UINT64_MAX) return Instant::max();
    return Instant::from_nanos(ts);
}
}  // namespace

struct Connection::Impl {
    struct Stream {
        // Chunks stay where they are until acknowledged: ngtcp2 keeps pointers into them.
        std::deque<Bytes> chunks;
        uint64_t unsent_chunk = 0;      // index into chunks of the first byte not yet handed over
        std::size_t unsent_offset = 0;  // offset inside that chunk
        uint64_t acked_base = 0;        // bytes acknowledged and dropped from the front
        bool fin = false;
        bool fin_sent = false;
        Bytes received;
        bool received_fin = false;
    };

    ConnectionParams p;
    bool server = false;
    std::optional<crypto::Ed25519Public> pin;
    ngtcp2_conn* conn = nullptr;
    gnutls_session_t tls = nullptr;
    gnutls_certificate_credentials_t cred = nullptr;
    ngtcp2_crypto_conn_ref ref{};
    bool completed = false;
    bool confirmed = false;
    bool dead = false;
    std::string err;
    std::map<int64_t, Stream> streams;
    std::vector<std::string> alpn_names;
    std::string refusal;  // why our own key check refused the peer
    std::vector<Bytes> ids;
    std::deque<Bytes> dgram_out, dgram_in;
    std::size_t dgram_out_bytes = 0, dgram_in_bytes = 0;

    // Appends `d` to a bounded queue, dropping the oldest entries until it fits.
    static void push_bounded(std::deque<Bytes>& q, std::size_t& bytes, std::size_t cap, Bytes d) {
        if (d.size() > cap) return;
        while (!q.empty() && bytes + d.size() > cap) {
            bytes -= q.front().size();
            q.pop_front();
        }
        bytes += d.size();
        q.push_back(std::move(d));
    }

    static int recv_datagram_cb(ngtcp2_conn*, uint32_t, const uint8_t* d, size_t len, void* user) {
        auto* self = of(user);
        push_bounded(self->dgram_in, self->dgram_in_bytes,
                     self->p.transport->datagram_receive_buffer, Bytes(d, d + len));
        return 0;
    }                                  // destination ids that reach this connection
    std::vector<Bytes> close_packets;  // a CONNECTION_CLOSE not yet handed to the endpoint

    // Ends the connection from this side with `cc`; the close packet goes out with write().
    void close_with(const ngtcp2_connection_close_error& cc, Instant now, std::string why) {
        if (dead) return;
        Bytes buf(p.payload_ceiling);
        ngtcp2_pkt_info pi{};
        auto n = ngtcp2_conn_write_connection_close(conn, nullptr, &pi, buf.data(), buf.size(), &cc,
                                                    to_ngtcp2_ts(now));
        if (n > 0) close_packets.emplace_back(buf.begin(), buf.begin() + n);
        fail(std::move(why));
    }

    ~Impl() {
        if (conn) ngtcp2_conn_del(conn);
        if (tls) gnutls_deinit(tls);
        if (cred) gnutls_certificate_free_credentials(cred);
    }

    void fail(std::string why) {
        if (!dead) err = std::move(why);
        dead = true;
    }

    static Impl* of(void* user) { return static_cast<Impl*>(user); }
    static Impl* of_session(gnutls_session_t s) {
        auto* r = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s));
        return static_cast<Impl*>(r->user_data);
    }

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* r) {
        return static_cast<Impl*>(r->user_data)->conn;
    }

    static void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx* ctx) {
        static_cast<env::EnvRng*>(ctx->native_handle)->fill_env_random(MutByteView(dest, len));
    }

    static int new_cid_cb(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen,
                          void* user) {
        auto* self = of(user);
        self->p.cid_random->fill_env_random(MutByteView(cid->data, cidlen));
        cid->datalen = cidlen;
        self->ids.emplace_back(cid->data, cid->data + cidlen);
        if (ngtcp2_crypto_generate_stateless_reset_token(token, self->p.reset_key->data(), 32,
                                                         cid) != 0) {
            return NGTCP2_ERR_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int completed_cb(ngtcp2_conn*, void* user) {
        of(user)->completed = true;
        return 0;
    }
    static int confirmed_cb(ngtcp2_conn*, void* user) {
        of(user)->confirmed = true;
        return 0;
    }

    static int stream_data_cb(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* d,
                              size_t len, void* user, void*) {
        auto& s = of(user)->streams[id];
        s.received.insert(s.received.end(), d, d + len);
        if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.received_fin = true;
        return 0;
    }

    static int acked_cb(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* user,
                        void*) {
        auto* self = of(user);
        auto it = self->streams.find(id);
        if (it == self->streams.end()) return 0;
        auto& s = it->second;
        uint64_t upto = offset + len;
        // Drop whole chunks that are acknowledged up to their end.
        while (!s.chunks.empty() && s.unsent_chunk > 0 &&
               s.acked_base + s.chunks.front().size() <= upto) {
            s.acked_base += s.chunks.front().size();
            s.chunks.pop_front();
            --s.unsent_chunk;
        }
        return 0;
    }

    // GnuTLS: both roles check the presented raw key; the dialler against its pin.
    static int verify_cb(gnutls_session_t s) {
        auto* self = of_session(s);
        if (gnutls_certificate_type_get2(s, GNUTLS_CTYPE_PEERS) != GNUTLS_CRT_RAWPK) {
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        unsigned n = 0;
        const gnutls_datum_t* peers = gnutls_certificate_get_peers(s, &n);
        std::vector<ByteView> entries;
        for (unsigned i = 0; i < n; ++i) entries.emplace_back(peers[i].data, peers[i].size);
        auto ok = check_presented_keys(entries, self->pin);
        if (!ok) {
            self->refusal = ok.error() == CertRefusal::NotPinned ? "peer key is not the pinned key"
                                                                 : "bad peer key encoding";
            return GNUTLS_E_CERTIFICATE_ERROR;
        }
        return 0;
    }

    // A ClientHello without any of our protocol names passes GnuTLS's mandatory-ALPN rule.
    // ngtcp2 0.12 always announces QUIC-bit greasing, and a peer honouring it sends packets with
    // the fixed bit clear, which the node socket sorts out as strays. Once the peer's parameters
    // are decoded (ClientHello on the server, EncryptedExtensions on the client), its copy of our
    // announcement is taken back, so this side never clears the bit either. GnuTLS runs the hook
    // of a received EncryptedExtensions before it decodes the extensions in it, so the client
    // takes the announcement back at every handshake message: from the server's Certificate on
    // the parameters are there, and that is before the client has keys for a greased packet.
    static void ungrease_remote(gnutls_session_t s) {
        auto* self = of_session(s);
        auto* params = ngtcp2_conn_get_remote_transport_params(self->conn);
        if (params) const_cast<ngtcp2_transport_params*>(params)->grease_quic_bit = 0;
    }

    static int after_encrypted_extensions_hook(gnutls_session_t s, unsigned, unsigned, unsigned,
                                               const gnutls_datum_t*) {
        ungrease_remote(s);
        return 0;
    }

    static int client_hello_hook(gnutls_session_t s, unsigned, unsigned, unsigned,
                                 const gnutls_datum_t*) {
        ungrease_remote(s);
        gnutls_datum_t proto{};
        if (gnutls_alpn_get_selected_protocol(s, &proto) != 0) {
            return GNUTLS_E_NO_APPLICATION_PROTOCOL;
        }
        return 0;
    }

    std::expected<void, std::string> setup_tls() {
        const TlsTweaks& tw = p.tweaks;
        unsigned flags = (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_ENABLE_RAWPK |
                         GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_TICKETS;
        int rv = gnutls_init(&tls, flags);
        if (rv != 0) return std::unexpected(gnutls_text(rv));
        const char* errpos = nullptr;
        std::string prio = tw.priority.value_or(kPriority);
        rv = gnutls_priority_set_direct(tls, prio.c_str(), &errpos);
        if (rv != 0) return std::unexpected(gnutls_text(rv));
        rv = gnutls_certificate_allocate_credentials(&cred);
        if (rv != 0) return std::unexpected(gnutls_text(rv));
        if (!server && tw.present_key) {
            if (auto r = set_key(); !r) return r;
        }
        if (server) {
            if (auto r = set_key(); !r) return r;
            gnutls_certificate_server_set_request(tls, GNUTLS_CERT_REQUIRE);
            gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST,
                                               client_hello_hook);
        }
        if (!server) {
            gnutls_handshake_set_hook_function(tls, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_POST,
                                               after_encrypted_extensions_hook);
        }
        rv = gnutls_credentials_set(tls, GNUTLS_CRD_CERTIFICATE, cred);
        if (rv != 0) return std::unexpected(gnutls_text(rv));
        gnutls_session_set_verify_function(tls, verify_cb);
        alpn_names = tw.alpn.value_or(wire_alpn_list(kLowestWireRev, kNewestWireRev));
        if (!alpn_names.empty()) {
            std::vector<gnutls_datum_t> d;
            // GnuTLS 3.7 takes at most 8 names: the newest revisions go first.
            if (alpn_names.size() > kTlsAlpnLimit) alpn_names.resize(kTlsAlpnLimit);
            for (auto& n : alpn_names) {
                d.push_back(
                    {reinterpret_cast<unsigned char*>(n.data()), static_cast<unsigned>(n.size())});
            }
            rv = gnutls_alpn_set_protocols(tls, d.data(), static_cast<unsigned>(d.size()),
                                           GNUTLS_ALPN_MANDATORY | GNUTLS_ALPN_SERVER_PRECEDENCE);
            if (rv != 0) return std::unexpected(gnutls_text(rv));
        }
        rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls)
                    : ngtcp2_crypto_gnutls_configure_client_session(tls);
        if (rv != 0) return std::unexpected(std::string("no initial cipher suite found"));
        ref.get_conn = get_conn;
        ref.user_data = this;
        gnutls_session_set_ptr(tls, &ref);
        return {};
    }

    std::expected<void, std::string> set_key() {
        const TransportIdentity& signer = *p.setup->identity;
        const TransportIdentity& shown =
            p.tweaks.shown_identity ? **p.tweaks.shown_identity : signer;
        gnutls_privkey_t priv = nullptr;
        gnutls_pubkey_t pub = nullptr;
        gnutls_privkey_init(&priv);
        gnutls_pubkey_init(&pub);
        gnutls_datum_t x{const_cast<unsigned char*>(signer.key.public_key.data()), 32};
        gnutls_datum_t k{const_cast<unsigned char*>(signer.key.seed.data()), 32};
        int rv = gnutls_privkey_import_ecc_raw(priv, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k);
        gnutls_datum_t sx{const_cast<unsigned char*>(shown.key.public_key.data()), 32};
        if (rv == 0) rv = gnutls_pubkey_import_ecc_raw(pub, GNUTLS_ECC_CURVE_ED25519, &sx, nullptr);
        gnutls_pcert_st pcert{};
        if (rv == 0) rv = gnutls_pcert_import_rawpk(&pcert, pub, 0);
        if (rv != 0) {
            gnutls_privkey_deinit(priv);
            gnutls_pubkey_deinit(pub);
            return std::unexpected(gnutls_text(rv));
        }
        // The credentials own the key and the entry from here on.
        rv = gnutls_certificate_set_key(cred, nullptr, 0, &pcert, 1, priv);
        if (rv != 0) {
            gnutls_pcert_deinit(&pcert);
            gnutls_privkey_deinit(priv);
            return std::unexpected(gnutls_text(rv));
        }
        return {};
    }

    void settings(ngtcp2_settings& s, ngtcp2_transport_params& t, Instant now) {
        const TransportConfig& c = *p.transport;
        ngtcp2_settings_default(&s);
        s.initial_ts = to_ngtcp2_ts(now);
        s.cc_algo = NGTCP2_CC_ALGO_CUBIC;
        s.initial_rtt = to_ngtcp2_ts(c.initial_rtt);
        s.max_window = c.connection_window;
        s.max_stream_window = c.stream_window;
        s.max_tx_udp_payload_size = p.payload_ceiling;
        s.no_pmtud = (c.mtu_discovery && p.payload_ceiling > kAliasPayloadCeiling) ? 0 : 1;
        // The Env deadline of the dialler governs the handshake.
        s.handshake_timeout = UINT64_MAX;
        s.rand_ctx.native_handle = p.cid_random.get();
        ngtcp2_transport_params_default(&t);
        t.initial_max_streams_bidi = c.max_streams_bidi;
        t.initial_max_streams_uni = c.max_streams_uni;
        t.initial_max_stream_data_bidi_local = c.stream_window;
        t.initial_max_stream_data_bidi_remote = c.stream_window;
        t.initial_max_stream_data_uni = c.stream_window;
        t.initial_max_data = c.connection_window;
        t.max_idle_timeout = to_ngtcp2_ts(c.idle_timeout);
        t.max_datagram_frame_size = 65'535;
    }

    ngtcp2_callbacks callbacks() {
        ngtcp2_callbacks cb{};
        if (server) {
            cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        } else {
            cb.client_initial = ngtcp2_crypto_client_initial_cb;
            cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
        }
        cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        cb.encrypt = ngtcp2_crypto_encrypt_cb;
        cb.decrypt = ngtcp2_crypto_decrypt_cb;
        cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
        cb.update_key = ngtcp2_crypto_update_key_cb;
        cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        cb.rand = rand_cb;
        cb.get_new_connection_id = new_cid_cb;
        cb.handshake_completed = completed_cb;
        cb.handshake_confirmed = confirmed_cb;
        cb.recv_stream_data = stream_data_cb;
        cb.acked_stream_data_offset = acked_cb;
        cb.recv_datagram = recv_datagram_cb;
        return cb;
    }

    ngtcp2_path path() {
        ngtcp2_path pa{};
        pa.local.addr = reinterpret_cast<sockaddr*>(&p.local.addr);
        pa.local.addrlen = p.local.len;
        pa.remote.addr = reinterpret_cast<sockaddr*>(&p.remote.addr);
        pa.remote.addrlen = p.remote.len;
        return pa;
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

std::expected<std::unique_ptr<Connection>, std::string> Connection::dial(
    ConnectionParams p, const crypto::Ed25519Public& pin, Instant now) {
    auto impl = std::make_unique<Impl>();
    impl->p = std::move(p);
    impl->pin = pin;
    if (auto r = impl->setup_tls(); !r) return std::unexpected(r.error());
    ngtcp2_cid dcid{}, scid{};
    {
        ByteArray<20> buf{};
        impl->p.dcid_random->fill_env_random(buf);
        ngtcp2_cid_init(&dcid, buf.data(), buf.size());
        secure_wipe(buf);
        impl->p.cid_random->fill_env_random(MutByteView(scid.data, 8));
        scid.datalen = 8;
    }
    ngtcp2_settings s;
    ngtcp2_transport_params t;
    impl->settings(s, t, now);
    auto cb = impl->callbacks();
    auto pa = impl->path();
    int rv = ngtcp2_conn_client_new(&impl->conn, &dcid, &scid, &pa, NGTCP2_PROTO_VER_V1, &cb, &s,
                                    &t, nullptr, impl.get());
    if (rv != 0) return std::unexpected(std::string(ngtcp2_strerror(rv)));
    ngtcp2_conn_set_tls_native_handle(impl->conn, impl->tls);
    impl->ids.emplace_back(scid.data, scid.data + scid.datalen);
    if (impl->p.transport->keep_alive) {
        ngtcp2_conn_set_keep_alive_timeout(impl->conn,
                                           to_ngtcp2_ts(*impl->p.transport->keep_alive));
    }
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::accept(ConnectionParams p,
                                                                           ByteView initial) {
    ngtcp2_pkt_hd hd{};
    if (ngtcp2_accept(&hd, initial.data(), initial.size()) != 0) {
        return std::unexpected(std::string("not a connection attempt"));
    }
    auto impl = std::make_unique<Impl>();
    impl->p = std::move(p);
    impl->server = true;
    if (auto r = impl->setup_tls(); !r) return std::unexpected(r.error());
    ngtcp2_cid scid{};
    impl->p.cid_random->fill_env_random(MutByteView(scid.data, 8));
    scid.datalen = 8;
    ngtcp2_settings s;
    ngtcp2_transport_params t;
    impl->settings(s, t, impl->p.setup->env->env_monotonic_now());
    t.original_dcid = hd.dcid;
    t.stateless_reset_token_present = 1;
    ngtcp2_crypto_generate_stateless_reset_token(t.stateless_reset_token, impl->p.reset_key->data(),
                                                 32, &scid);
    auto cb = impl->callbacks();
    auto pa = impl->path();
    int rv = ngtcp2_conn_server_new(&impl->conn, &hd.scid, &scid, &pa, hd.version, &cb, &s, &t,
                                    nullptr, impl.get());
    if (rv != 0) return std::unexpected(std::string(ngtcp2_strerror(rv)));
    ngtcp2_conn_set_tls_native_handle(impl->conn, impl->tls);
    impl->ids.emplace_back(scid.data, scid.data + scid.datalen);
    impl->ids.emplace_back(hd.dcid.data, hd.dcid.data + hd.dcid.datalen);
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

const std::vector<Bytes>& Connection::local_ids() const {
    return impl_->ids;
}

bool Connection::read(ByteView packet, Instant now) {
    auto& m = *impl_;
    if (m.dead) return false;
    auto pa = m.path();
    ngtcp2_pkt_info pi{};
    int rv =
        ngtcp2_conn_read_pkt(m.conn, &pa, &pi, packet.data(), packet.size(), to_ngtcp2_ts(now));
    if (rv != 0) {
        if (rv == NGTCP2_ERR_DRAINING || rv == NGTCP2_ERR_CLOSING) {
            ngtcp2_connection_close_error cc{};
            ngtcp2_conn_get_connection_close_error(m.conn, &cc);
            m.fail("closed by peer: code " + std::to_string(cc.error_code) + " " +
                   std::string(reinterpret_cast<const char*>(cc.reason), cc.reasonlen));
            return false;
        }
        ngtcp2_connection_close_error cc{};
        ngtcp2_connection_close_error_default(&cc);
        std::string why;
        if (rv == NGTCP2_ERR_CRYPTO) {
            ngtcp2_connection_close_error_set_transport_error_tls_alert(
                &cc, ngtcp2_conn_get_tls_alert(m.conn), nullptr, 0);
            why = m.refusal.empty() ? "TLS handshake failed" : m.refusal;
        } else {
            ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
            why = ngtcp2_strerror(rv);
        }
        m.close_with(cc, now, std::move(why));
        return false;
    }
    return true;
}

std::vector<Bytes> Connection::write(Instant now) {
    auto& m = *impl_;
    std::vector<Bytes> out = std::move(m.close_packets);
    m.close_packets.clear();
    if (m.dead) return out;
    const uint64_t ts = to_ngtcp2_ts(now);
    ngtcp2_pkt_info pi{};
    Bytes buf(m.p.payload_ceiling);
    std::vector<int64_t> blocked;
    constexpr std::size_t kMaxPackets = 64;
    while (out.size() < kMaxPackets && !m.dgram_out.empty() && m.completed) {
        int accepted = 0;
        ngtcp2_vec v{m.dgram_out.front().data(), m.dgram_out.front().size()};
        auto n =
            ngtcp2_conn_writev_datagram(m.conn, nullptr, &pi, buf.data(), buf.size(), &accepted,
                                        NGTCP2_WRITE_DATAGRAM_FLAG_MORE, 0, &v, 1, ts);
        if (accepted != 0 || n == NGTCP2_ERR_INVALID_ARGUMENT) {
            // Written (ngtcp2 copies datagram data into the packet), or larger than the peer takes.
            m.dgram_out_bytes -= m.dgram_out.front().size();
            m.dgram_out.pop_front();
        }
        if (n == NGTCP2_ERR_WRITE_MORE || n == NGTCP2_ERR_INVALID_ARGUMENT) continue;
        if (n < 0) {
            m.fail(ngtcp2_strerror(static_cast<int>(n)));
            return out;
        }
        if (n == 0) break;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    while (out.size() < kMaxPackets) {
        int64_t sid = -1;
        Impl::Stream* st = nullptr;
        for (auto& [id, s] : m.streams) {
            if (std::find(blocked.begin(), blocked.end(), id) != blocked.end()) continue;
            if (s.unsent_chunk < s.chunks.size() || (s.fin && !s.fin_sent)) {
                sid = id;
                st = &s;
                break;
            }
        }
        std::vector<ngtcp2_vec> vecs;
        uint32_t flags = 0;
        if (st) {
            flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
            for (std::size_t i = st->unsent_chunk; i < st->chunks.size(); ++i) {
                std::size_t off = i == st->unsent_chunk ? st->unsent_offset : 0;
                vecs.push_back({st->chunks[i].data() + off, st->chunks[i].size() - off});
            }
            if (st->fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
        }
        ngtcp2_ssize consumed = -1;
        auto n = ngtcp2_conn_writev_stream(m.conn, nullptr, &pi, buf.data(), buf.size(), &consumed,
                                           flags, sid, vecs.data(), vecs.size(), ts);
        if (st && consumed >= 0) {
            auto left = static_cast<std::size_t>(consumed);
            while (left > 0 && st->unsent_chunk < st->chunks.size()) {
                std::size_t avail = st->chunks[st->unsent_chunk].size() - st->unsent_offset;
                std::size_t take = std::min(avail, left);
                st->unsent_offset += take;
                left -= take;
                if (st->unsent_offset == st->chunks[st->unsent_chunk].size()) {
                    ++st->unsent_chunk;
                    st->unsent_offset = 0;
                }
            }
            if (st->fin && st->unsent_chunk == st->chunks.size()) st->fin_sent = true;
        }
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
            n == NGTCP2_ERR_STREAM_NOT_FOUND) {
            blocked.push_back(sid);
            continue;
        }
        if (n < 0) {
            m.fail(ngtcp2_strerror(static_cast<int>(n)));
            break;
        }
        if (n == 0) break;
        out.emplace_back(buf.begin(), buf.begin() + n);
    }
    // Before the first RTT sample ngtcp2 0.12 paces at cwnd over the initial RTT, which stalls
    // the handshake: pace only once a sample exists.
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(m.conn, &cs);
    if (cs.first_rtt_sample_ts != UINT64_MAX) ngtcp2_conn_update_pkt_tx_time(m.conn, ts);
    return out;
}

Instant Connection::expiry() const {
    if (impl_->dead) return Instant::max();
    return from_ngtcp2_ts(ngtcp2_conn_get_expiry(impl_->conn));
}

bool Connection::handle_expiry(Instant now) {
    auto& m = *impl_;
    if (m.dead) return false;
    int rv = ngtcp2_conn_handle_expiry(m.conn, to_ngtcp2_ts(now));
    if (rv != 0) {
        m.fail(rv == NGTCP2_ERR_IDLE_CLOSE ? "timed out" : ngtcp2_strerror(rv));
        return false;
    }
    return true;
}

void Connection::close(uint64_t code, std::string_view reason, Instant now) {
    ngtcp2_connection_close_error cc{};
    ngtcp2_connection_close_error_set_application_error(
        &cc, code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
    impl_->close_with(cc, now, std::string(reason));
}

uint16_t Connection::payload_ceiling() const {
    return impl_->p.payload_ceiling;
}

Duration Connection::closing_period() const {
    return Duration::from_nanos(3 * ngtcp2_conn_get_pto(impl_->conn));
}

bool Connection::authenticated() const {
    return !impl_->dead && (impl_->server ? impl_->completed : impl_->confirmed);
}
bool Connection::failed() const {
    return impl_->dead;
}
const std::string& Connection::error() const {
    return impl_->err;
}

std::vector<Bytes> Connection::presented_certificates() const {
    std::vector<Bytes> out;
    unsigned n = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(impl_->tls, &n);
    for (unsigned i = 0; i < n; ++i) out.emplace_back(peers[i].data, peers[i].data + peers[i].size);
    return out;
}

std::optional<std::string> Connection::alpn() const {
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(impl_->tls, &proto) != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(proto.data), proto.size);
}

std::optional<ByteArray<32>> Connection::export_connection_binding() const {
    if (!impl_->completed || impl_->dead) return std::nullopt;
    ByteArray<32> out{};
    int rv = gnutls_prf_rfc5705(impl_->tls, kBindingLabel.size(), kBindingLabel.data(), 0, nullptr,
                                out.size(), reinterpret_cast<char*>(out.data()));
    if (rv != 0) return std::nullopt;
    return out;
}

void Connection::send_datagram(Bytes d) {
    auto& m = *impl_;
    Impl::push_bounded(m.dgram_out, m.dgram_out_bytes, m.p.transport->datagram_send_buffer,
                       std::move(d));
}

std::optional<Bytes> Connection::read_datagram() {
    auto& m = *impl_;
    if (m.dgram_in.empty()) return std::nullopt;
    Bytes d = std::move(m.dgram_in.front());
    m.dgram_in.pop_front();
    m.dgram_in_bytes -= d.size();
    return d;
}

std::optional<int64_t> Connection::open_bi() {
    int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(impl_->conn, &id, nullptr) != 0) return std::nullopt;
    impl_->streams[id];
    return id;
}

void Connection::send_stream(int64_t stream, Bytes data, bool fin) {
    auto& s = impl_->streams[stream];
    if (!data.empty()) s.chunks.push_back(std::move(data));
    if (fin) s.fin = true;
}

Bytes Connection::take_stream(int64_t stream) {
    auto it = impl_->streams.find(stream);
    if (it == impl_->streams.end()) return {};
    Bytes out = std::move(it->second.received);
    it->second.received.clear();
    if (!out.empty()) {
        ngtcp2_conn_extend_max_stream_offset(impl_->conn, stream, out.size());
        ngtcp2_conn_extend_max_offset(impl_->conn, out.size());
    }
    return out;
}

bool Connection::stream_finished(int64_t stream) const {
    auto it = impl_->streams.find(stream);
    return it != impl_->streams.end() && it->second.received_fin;
}

std::vector<int64_t> Connection::remote_streams() const {
    std::vector<int64_t> out;
    for (const auto& [id, s] : impl_->streams) {
        // Bit 0 of a stream id names its opener: 0 the client, 1 the server.
        if ((id & 1) != (impl_->server ? 1 : 0)) out.push_back(id);
    }
    return out;
}

}  // namespace velmora::net::quic
