/*
 * Checks an Authenticode signature in two stages: WinVerifyTrust decides whether the signature is
 * valid, then the signer's certificate is read from the file and its display name compared with
 * the expected one. The name is looked at only after the trust check has passed, since a
 * certificate inside a file proves nothing by itself. Windows handles are owned by unique_ptr
 * wrappers, so early returns release them.
 */
#include "tunnel/code_signature.h"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <exception>
#include <memory>
#include <vector>

namespace {

// unique_ptr skips its deleter for null, so these closers only see open handles.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct MessageCloser {
    void operator()(void* message) const { CryptMsgClose(message); }
};
struct CertificateFreer {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
using Store = std::unique_ptr<void, StoreCloser>;
using Message = std::unique_ptr<void, MessageCloser>;
using Certificate = std::unique_ptr<const CERT_CONTEXT, CertificateFreer>;

// Asks WinVerifyTrust whether the file's embedded signature is valid, with revocation checked
// for the whole chain and no user interface.
std::optional<std::string> trust_error(const std::wstring& file) {
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof(file_info);
    file_info.pcwszFilePath = file.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(nullptr, &action, &data);
    // The verify call leaves state data allocated, which a second call with the same structure
    // releases. status was saved first, so the result of closing cannot replace the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action, &data);

    if (status == ERROR_SUCCESS) return std::nullopt;
    if (status == static_cast<LONG>(TRUST_E_NOSIGNATURE)) return "installer is not signed";
    return "installer signature is not valid";
}

// The certificate named by the first signer information of the file's signature, looked up by
// issuer and serial number in the certificates that the signature carries.
Certificate signer_certificate(const std::wstring& file) {
    HCERTSTORE raw_store = nullptr;
    HCRYPTMSG raw_message = nullptr;
    DWORD encoding = 0, content_type = 0, format_type = 0;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, file.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content_type, &format_type, &raw_store, &raw_message,
                          nullptr)) {
        return nullptr;
    }
    // Owned from here on, so that the returns below close both handles.
    Store store(raw_store);
    Message message(raw_message);

    DWORD size = 0;
    // The first call, with a null buffer, yields the size and the second fills the buffer. Index 0
    // selects the first signer.
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) return nullptr;
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, buffer.data(), &size)) {
        return nullptr;
    }
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(buffer.data());

    // Only issuer and serial number are set, the two fields that CERT_FIND_SUBJECT_CERT compares.
    // Both still point into buffer, which must outlive the search.
    CERT_INFO wanted{};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    return Certificate(CertFindCertificateInStore(store.get(),
                                                  X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                  CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
}

std::wstring simple_display_name(const CERT_CONTEXT* certificate) {
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    // The length counts the terminating null, so 1 means that no name was found. A ten-letter name
    // gives 11: the string is made that long for the call, then cut back to 10.
    if (length <= 1) return {};
    std::wstring name(length, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length);
    name.resize(length - 1);
    return name;
}

}  // namespace

std::optional<std::string> code_signature_error(const std::wstring& file,
                                                const std::wstring& expected_signer) {
    try {
        if (auto error = trust_error(file)) return error;
        const Certificate certificate = signer_certificate(file);
        if (!certificate) return "installer signer cannot be read";
        if (simple_display_name(certificate.get()) != expected_signer) {
            return "installer is signed by another publisher";
        }
        return std::nullopt;
    } catch (const std::exception&) {
        // A failed allocation, for example, ends as an error text rather than as an exception in
        // the caller.
        return "installer signature cannot be checked";
    }
}
