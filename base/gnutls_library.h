#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

// The GnuTLS functions the HTTPS exchange calls. The library is opened at the first exchange,
// not at start: its own set-up, run when it is loaded, would delay the first frame.
#define KOLRA_GNUTLS_FUNCTIONS(F)              \
    F(gnutls_certificate_allocate_credentials) \
    F(gnutls_certificate_free_credentials)     \
    F(gnutls_certificate_get_peers)            \
    F(gnutls_certificate_set_verify_function)  \
    F(gnutls_certificate_set_x509_trust_mem)   \
    F(gnutls_certificate_verify_peers)         \
    F(gnutls_credentials_set)                  \
    F(gnutls_deinit)                           \
    F(gnutls_error_is_fatal)                   \
    F(gnutls_handshake)                        \
    F(gnutls_init)                             \
    F(gnutls_record_check_pending)             \
    F(gnutls_record_get_direction)             \
    F(gnutls_record_recv)                      \
    F(gnutls_record_send)                      \
    F(gnutls_server_name_set)                  \
    F(gnutls_session_get_ptr)                  \
    F(gnutls_session_set_ptr)                  \
    F(gnutls_set_default_priority)             \
    F(gnutls_strerror)                         \
    F(gnutls_transport_set_int2)               \
    F(gnutls_transport_set_push_function)      \
    F(gnutls_x509_crt_deinit)                  \
    F(gnutls_x509_crt_get_raw_dn)              \
    F(gnutls_x509_crt_get_raw_issuer_dn)       \
    F(gnutls_x509_crt_import)                  \
    F(gnutls_x509_crt_init)

struct GnutlsLibrary {
#define KOLRA_GNUTLS_FIELD(name) decltype(&::name) name = nullptr;
    KOLRA_GNUTLS_FUNCTIONS(KOLRA_GNUTLS_FIELD)
#undef KOLRA_GNUTLS_FIELD
};

// The library's functions, opened once for the whole process; nullptr when libgnutls.so.30 or
// one of the functions is missing.
const GnutlsLibrary* gnutls_library();
