/*
 * Verifies a TLS peer while loading only the roots its chain can need. RootIndex::read parses a
 * PEM bundle once and notes each certificate's subject and its place in the text. verify_against
 * then looks up the issuer of each peer certificate, adds the matching roots to the credentials
 * and lets GnuTLS judge the chain.
 */
#include "base/root_index.h"

#include <gnutls/x509.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// Debian's store, the one GnuTLS itself reads there as the system's trust.
constexpr const char* SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt";
constexpr std::string_view PEM_BEGIN = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view PEM_END = "-----END CERTIFICATE-----";
// A peer may send 16 certificates; with 17 verify_against refuses before parsing one.
constexpr unsigned MAX_CHAIN = 16;

std::string_view as_view(const gnutls_datum_t& datum) {
    return {reinterpret_cast<const char*>(datum.data), datum.size};
}

// One parsed certificate, freed with its scope.
class Certificate {
  public:
    explicit Certificate(const GnutlsLibrary& tls) : tls_(tls) {
        // A null handle marks the failure: import then returns false and the destructor frees
        // nothing.
        if (tls_.gnutls_x509_crt_init(&crt_) < 0) crt_ = nullptr;
    }
    ~Certificate() {
        if (crt_) tls_.gnutls_x509_crt_deinit(crt_);
    }
    // A copy would free the same handle twice.
    Certificate(const Certificate&) = delete;
    Certificate& operator=(const Certificate&) = delete;

    bool import(std::string_view data, gnutls_x509_crt_fmt_t format) {
        gnutls_datum_t datum{reinterpret_cast<unsigned char*>(const_cast<char*>(data.data())),
                             static_cast<unsigned>(data.size())};
        return crt_ && tls_.gnutls_x509_crt_import(crt_, &datum, format) >= 0;
    }
    // The DER names point into the certificate; they are not copies to free.
    std::string subject() const { return name(tls_.gnutls_x509_crt_get_raw_dn); }
    // Like subject, to be called only after a successful import.
    std::string issuer() const { return name(tls_.gnutls_x509_crt_get_raw_issuer_dn); }

  private:
    std::string name(int (*get)(gnutls_x509_crt_t, gnutls_datum_t*)) const {
        gnutls_datum_t dn{};
        return get(crt_, &dn) >= 0 ? std::string(as_view(dn)) : std::string();
    }

    const GnutlsLibrary& tls_;
    gnutls_x509_crt_t crt_ = nullptr;
};

std::string file_text(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

// Returns null when the file cannot be read or holds no usable certificate. A block that does not
// parse is skipped and the rest are kept.
std::shared_ptr<const RootIndex> RootIndex::read(const GnutlsLibrary& tls,
                                                 const std::string& path) {
    auto index = std::make_shared<RootIndex>();
    index->text_ = file_text(path);
    const std::string& text = index->text_;
    for (size_t at = text.find(PEM_BEGIN); at != std::string::npos;
         at = text.find(PEM_BEGIN, at + 1)) {
        const size_t end = text.find(PEM_END, at);
        if (end == std::string::npos) break;
        // Counts from the first dash of BEGIN to the last of END: with BEGIN at 100 and END at
        // 1300, 1300 + 25 - 100 = 1225.
        const size_t size = end + PEM_END.size() - at;
        Certificate root(tls);
        if (!root.import(std::string_view(text).substr(at, size), GNUTLS_X509_FMT_PEM)) continue;
        index->roots_.push_back({root.subject(), at, size});
    }
    return index->roots_.empty() ? nullptr : index;
}

std::shared_ptr<const RootIndex> RootIndex::system(const GnutlsLibrary& tls) {
    static std::mutex mutex;
    static std::shared_ptr<const RootIndex> roots;
    std::lock_guard lock(mutex);
    // Read under the lock, so threads arriving together parse the bundle once. A failed read
    // leaves roots null and the next call tries again; a good one is kept until the process ends.
    if (!roots) roots = read(tls, SYSTEM_BUNDLE);
    return roots;
}

// Compares the names byte for byte and returns every match, since several roots can share a
// subject. The views point into text_ and are valid only while the index lives.
std::vector<std::string_view> RootIndex::named(std::string_view subject) const {
    std::vector<std::string_view> found;
    for (const Root& root : roots_) {
        if (root.subject == subject)
            found.push_back(std::string_view(text_).substr(root.begin, root.size));
    }
    return found;
}

// Needs a session that has received the peer's certificates, and the credentials that session
// uses, because GnuTLS takes the trust list from there. The added roots stay in the credentials
// afterwards.
int verify_against(const GnutlsLibrary& tls, gnutls_session_t session,
                   gnutls_certificate_credentials_t credentials, const RootIndex& index,
                   const std::string& host) {
    unsigned count = 0;
    const gnutls_datum_t* chain = tls.gnutls_certificate_get_peers(session, &count);
    if (!chain || count == 0 || count > MAX_CHAIN) return GNUTLS_E_CERTIFICATE_ERROR;
    for (unsigned i = 0; i < count; ++i) {
        Certificate peer(tls);
        if (!peer.import(as_view(chain[i]), GNUTLS_X509_FMT_DER)) return GNUTLS_E_CERTIFICATE_ERROR;
        // For a leaf issued by A, with A issued by root R, the leaf's lookup finds nothing unless
        // A is itself a root; the lookup for A finds R.
        for (std::string_view root : index.named(peer.issuer())) {
            const gnutls_datum_t pem{
                reinterpret_cast<unsigned char*>(const_cast<char*>(root.data())),
                static_cast<unsigned>(root.size())};
            tls.gnutls_certificate_set_x509_trust_mem(credentials, &pem, GNUTLS_X509_FMT_PEM);
        }
    }
    // Has GnuTLS also check the host name and that the certificate may serve a TLS server. A size
    // of 0 marks a null-terminated string.
    gnutls_typed_vdata_st expected[2] = {
        {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())),
         0},
        {GNUTLS_DT_KEY_PURPOSE_OID,
         reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0}};
    unsigned status = 0;
    const int code = tls.gnutls_certificate_verify_peers(session, expected, 2, &status);
    if (code < 0) return code;
    // A code of 0 means only that the check ran; the verdict is in status, where any set bit is a
    // reason for refusal.
    return status == 0 ? 0 : GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
}
