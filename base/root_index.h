#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/gnutls_library.h"

// The certificates of a PEM bundle, indexed by their subjects, so that a handshake reads only
// the roots that may have issued the peer's chain. Reading the whole system store into GnuTLS
// for every process would hold about 4 MiB; the index holds the bundle's text and one subject
// per certificate.
class RootIndex {
  public:
    // The index of the PEM file at path, or nullptr when it holds no readable certificate.
    static std::shared_ptr<const RootIndex> read(const GnutlsLibrary& tls, const std::string& path);
    // The system's roots, read once for the whole process.
    static std::shared_ptr<const RootIndex> system(const GnutlsLibrary& tls);

    // The PEM text of each certificate whose subject is the DER-encoded name subject.
    std::vector<std::string_view> named(std::string_view subject) const;

  private:
    struct Root {
        std::string subject;  // DER
        size_t begin = 0;     // the PEM block within text_
        size_t size = 0;
    };
    std::string text_;
    std::vector<Root> roots_;
};

// Verifies the peer's chain of session against the roots of index that may have issued it, and
// its name against host. 0 when it verifies, else a GnuTLS error.
int verify_against(const GnutlsLibrary& tls, gnutls_session_t session,
                   gnutls_certificate_credentials_t credentials, const RootIndex& index,
                   const std::string& host);
