// Codecs of the tree, key package, group and proposal structures.
#include "platform/mls/structs.h"

namespace velmora::mls {

void read(TlsReader& r, CipherSuite& v) {
    uint16_t raw = r.u16();
    if (r.ok() && (raw < 1 || raw > 7)) r.fail(DecodeError::UnknownCipherSuite);
    v = static_cast<CipherSuite>(raw);
}

void read(TlsReader& r, Extension& v) {
    read(r, v.extension_type);
    read(r, v.extension_data);
}
void write(TlsWriter& w, const Extension& v) {
    write(w, v.extension_type);
    write(w, v.extension_data);
}

void read(TlsReader& r, Lifetime& v) {
    read(r, v.not_before);
    read(r, v.not_after);
}
void write(TlsWriter& w, const Lifetime& v) {
    write(w, v.not_before);
    write(w, v.not_after);
}

void read(TlsReader& r, Capabilities& v) {
    read(r, v.versions);
    read(r, v.cipher_suites);
    read(r, v.extensions);
    read(r, v.proposals);
    read(r, v.credentials);
}
void write(TlsWriter& w, const Capabilities& v) {
    write(w, v.versions);
    write(w, v.cipher_suites);
    write(w, v.extensions);
    write(w, v.proposals);
    write(w, v.credentials);
}

uint16_t Credential::credential_type() const {
    switch (value.index()) {
        case 0: return kCredentialTypeBasic;
        case 1: return kCredentialTypeX509;
        default: return kCredentialTypeMemberKey;
    }
}

void read(TlsReader& r, Credential& v) {
    uint16_t type = r.u16();
    if (!r.ok()) return;
    switch (type) {
        case kCredentialTypeBasic: v.value = BasicCredential{r.opaque()}; break;
        case kCredentialTypeX509: {
            X509Credential c;
            read(r, c.certificates);
            v.value = std::move(c);
            break;
        }
        case kCredentialTypeMemberKey: v.value = MemberKeyCredential{r.opaque()}; break;
        default: r.fail(DecodeError::UnknownCredentialType); break;
    }
}
void write(TlsWriter& w, const Credential& v) {
    w.u16(v.credential_type());
    if (auto* b = std::get_if<BasicCredential>(&v.value)) w.opaque(b->identity);
    if (auto* x = std::get_if<X509Credential>(&v.value)) write(w, x->certificates);
    if (auto* m = std::get_if<MemberKeyCredential>(&v.value)) w.opaque(m->member_key);
}

void read(TlsReader& r, LeafNodeSource& v) {
    uint8_t type = r.u8();
    if (!r.ok()) return;
    switch (type) {
        case 1: {
            Lifetime l;
            read(r, l);
            v = l;
            break;
        }
        case 2: v = UpdateSource{}; break;
        case 3: v = CommitSource{r.opaque()}; break;
        default: r.fail(DecodeError::UnknownLeafNodeSource); break;
    }
}
void write(TlsWriter& w, const LeafNodeSource& v) {
    w.u8(static_cast<uint8_t>(v.index() + 1));
    if (auto* l = std::get_if<Lifetime>(&v)) write(w, *l);
    if (auto* c = std::get_if<CommitSource>(&v)) w.opaque(c->parent_hash);
}

void read(TlsReader& r, LeafNode& v) {
    read(r, v.encryption_key);
    read(r, v.signature_key);
    read(r, v.credential);
    read(r, v.capabilities);
    read(r, v.source);
    read(r, v.extensions);
    read(r, v.signature);
}
void write(TlsWriter& w, const LeafNode& v) {
    write(w, v.encryption_key);
    write(w, v.signature_key);
    write(w, v.credential);
    write(w, v.capabilities);
    write(w, v.source);
    write(w, v.extensions);
    write(w, v.signature);
}

void read(TlsReader& r, ParentNode& v) {
    read(r, v.encryption_key);
    read(r, v.parent_hash);
    read(r, v.unmerged_leaves);
}
void write(TlsWriter& w, const ParentNode& v) {
    write(w, v.encryption_key);
    write(w, v.parent_hash);
    write(w, v.unmerged_leaves);
}

void read(TlsReader& r, Node& v) {
    uint8_t type = r.u8();
    if (!r.ok()) return;
    if (type == 1) {
        LeafNode leaf;
        read(r, leaf);
        v.value = std::move(leaf);
    } else if (type == 2) {
        ParentNode parent;
        read(r, parent);
        v.value = std::move(parent);
    } else {
        r.fail(DecodeError::UnknownNodeType);
    }
}
void write(TlsWriter& w, const Node& v) {
    w.u8(static_cast<uint8_t>(v.value.index() + 1));
    if (auto* l = std::get_if<LeafNode>(&v.value)) write(w, *l);
    if (auto* p = std::get_if<ParentNode>(&v.value)) write(w, *p);
}

void read(TlsReader& r, RatchetTree& v) { read(r, v.nodes); }
void write(TlsWriter& w, const RatchetTree& v) { write(w, v.nodes); }

void read(TlsReader& r, HpkeCiphertext& v) {
    read(r, v.kem_output);
    read(r, v.ciphertext);
}
void write(TlsWriter& w, const HpkeCiphertext& v) {
    write(w, v.kem_output);
    write(w, v.ciphertext);
}

void read(TlsReader& r, UpdatePathNode& v) {
    read(r, v.encryption_key);
    read(r, v.encrypted_path_secret);
}
void write(TlsWriter& w, const UpdatePathNode& v) {
    write(w, v.encryption_key);
    write(w, v.encrypted_path_secret);
}

void read(TlsReader& r, UpdatePath& v) {
    read(r, v.leaf_node);
    read(r, v.nodes);
}
void write(TlsWriter& w, const UpdatePath& v) {
    write(w, v.leaf_node);
    write(w, v.nodes);
}

void read(TlsReader& r, KeyPackage& v) {
    read(r, v.version);
    read(r, v.cipher_suite);
    read(r, v.init_key);
    read(r, v.leaf_node);
    read(r, v.extensions);
    read(r, v.signature);
}
void write(TlsWriter& w, const KeyPackage& v) {
    write(w, v.version);
    write(w, v.cipher_suite);
    write(w, v.init_key);
    write(w, v.leaf_node);
    write(w, v.extensions);
    write(w, v.signature);
}

void read(TlsReader& r, GroupContext& v) {
    read(r, v.version);
    read(r, v.cipher_suite);
    read(r, v.group_id);
    read(r, v.epoch);
    read(r, v.tree_hash);
    read(r, v.confirmed_transcript_hash);
    read(r, v.extensions);
}
void write(TlsWriter& w, const GroupContext& v) {
    write(w, v.version);
    write(w, v.cipher_suite);
    write(w, v.group_id);
    write(w, v.epoch);
    write(w, v.tree_hash);
    write(w, v.confirmed_transcript_hash);
    write(w, v.extensions);
}

void read(TlsReader& r, GroupInfo& v) {
    read(r, v.group_context);
    read(r, v.extensions);
    read(r, v.confirmation_tag);
    read(r, v.signer);
    read(r, v.signature);
}
void write(TlsWriter& w, const GroupInfo& v) {
    write(w, v.group_context);
    write(w, v.extensions);
    write(w, v.confirmation_tag);
    write(w, v.signer);
    write(w, v.signature);
}

void read(TlsReader& r, PreSharedKeyId& v) {
    uint8_t type = r.u8();
    if (!r.ok()) return;
    if (type == 1) {
        v.psk = ExternalPsk{r.opaque()};
    } else if (type == 2) {
        ResumptionPsk p;
        uint8_t usage = r.u8();
        if (r.ok() && (usage < 1 || usage > 3)) r.fail(DecodeError::UnknownPskUsage);
        p.usage = static_cast<ResumptionPskUsage>(usage);
        read(r, p.psk_group_id);
        read(r, p.psk_epoch);
        v.psk = std::move(p);
    } else {
        r.fail(DecodeError::UnknownPskType);
        return;
    }
    read(r, v.psk_nonce);
}
void write(TlsWriter& w, const PreSharedKeyId& v) {
    w.u8(static_cast<uint8_t>(v.psk.index() + 1));
    if (auto* e = std::get_if<ExternalPsk>(&v.psk)) w.opaque(e->psk_id);
    if (auto* p = std::get_if<ResumptionPsk>(&v.psk)) {
        w.u8(static_cast<uint8_t>(p->usage));
        w.opaque(p->psk_group_id);
        w.u64(p->psk_epoch);
    }
    w.opaque(v.psk_nonce);
}

void read(TlsReader& r, GroupSecrets& v) {
    read(r, v.joiner_secret);
    read(r, v.path_secret);
    read(r, v.psks);
}
void write(TlsWriter& w, const GroupSecrets& v) {
    write(w, v.joiner_secret);
    write(w, v.path_secret);
    write(w, v.psks);
}

void read(TlsReader& r, EncryptedGroupSecrets& v) {
    read(r, v.new_member);
    read(r, v.encrypted_group_secrets);
}
void write(TlsWriter& w, const EncryptedGroupSecrets& v) {
    write(w, v.new_member);
    write(w, v.encrypted_group_secrets);
}

void read(TlsReader& r, Welcome& v) {
    read(r, v.cipher_suite);
    read(r, v.secrets);
    read(r, v.encrypted_group_info);
}
void write(TlsWriter& w, const Welcome& v) {
    write(w, v.cipher_suite);
    write(w, v.secrets);
    write(w, v.encrypted_group_info);
}

void read(TlsReader& r, Add& v) { read(r, v.key_package); }
void write(TlsWriter& w, const Add& v) { write(w, v.key_package); }
void read(TlsReader& r, Update& v) { read(r, v.leaf_node); }
void write(TlsWriter& w, const Update& v) { write(w, v.leaf_node); }
void read(TlsReader& r, Remove& v) { read(r, v.removed); }
void write(TlsWriter& w, const Remove& v) { write(w, v.removed); }
void read(TlsReader& r, PreSharedKey& v) { read(r, v.psk); }
void write(TlsWriter& w, const PreSharedKey& v) { write(w, v.psk); }
void read(TlsReader& r, ReInit& v) {
    read(r, v.group_id);
    read(r, v.version);
    read(r, v.cipher_suite);
    read(r, v.extensions);
}
void write(TlsWriter& w, const ReInit& v) {
    write(w, v.group_id);
    write(w, v.version);
    write(w, v.cipher_suite);
    write(w, v.extensions);
}
void read(TlsReader& r, ExternalInit& v) { read(r, v.kem_output); }
void write(TlsWriter& w, const ExternalInit& v) { write(w, v.kem_output); }
void read(TlsReader& r, GroupContextExtensions& v) { read(r, v.extensions); }
void write(TlsWriter& w, const GroupContextExtensions& v) { write(w, v.extensions); }

uint16_t Proposal::proposal_type() const {
    return value.index() == 7 ? kProposalTypeSelfRemove : static_cast<uint16_t>(value.index() + 1);
}

namespace {

template <class T>
void read_as(TlsReader& r, Proposal& v) {
    T body{};
    read(r, body);
    v.value = std::move(body);
}

}  // namespace

void read(TlsReader& r, Proposal& v) {
    uint16_t type = r.u16();
    if (!r.ok()) return;
    switch (type) {
        case kProposalTypeAdd: read_as<Add>(r, v); break;
        case kProposalTypeUpdate: read_as<Update>(r, v); break;
        case kProposalTypeRemove: read_as<Remove>(r, v); break;
        case kProposalTypePreSharedKey: read_as<PreSharedKey>(r, v); break;
        case kProposalTypeReInit: read_as<ReInit>(r, v); break;
        case kProposalTypeExternalInit: read_as<ExternalInit>(r, v); break;
        case kProposalTypeGroupContextExtensions: read_as<GroupContextExtensions>(r, v); break;
        case kProposalTypeSelfRemove: v.value = SelfRemove{}; break;
        default: r.fail(DecodeError::UnknownProposalType); break;
    }
}
void write(TlsWriter& w, const Proposal& v) {
    w.u16(v.proposal_type());
    std::visit(
        [&](const auto& body) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(body)>, SelfRemove>) write(w, body);
        },
        v.value);
}

void read(TlsReader& r, ProposalOrRef& v) {
    uint8_t type = r.u8();
    if (!r.ok()) return;
    if (type == 1) {
        Proposal p;
        read(r, p);
        v.value = std::move(p);
    } else if (type == 2) {
        v.value = ProposalRef{r.opaque()};
    } else {
        r.fail(DecodeError::UnknownProposalOrRefType);
    }
}
void write(TlsWriter& w, const ProposalOrRef& v) {
    w.u8(static_cast<uint8_t>(v.value.index() + 1));
    if (auto* p = std::get_if<Proposal>(&v.value)) write(w, *p);
    if (auto* ref = std::get_if<ProposalRef>(&v.value)) w.opaque(ref->reference);
}

void read(TlsReader& r, Commit& v) {
    read(r, v.proposals);
    read(r, v.path);
}
void write(TlsWriter& w, const Commit& v) {
    write(w, v.proposals);
    write(w, v.path);
}

}  // namespace velmora::mls
