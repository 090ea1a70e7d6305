#pragma once

#include <optional>
#include <string>

// Authenticode check of a file on Windows: the signature must be valid (chain trusted, nothing
// revoked) and the certificate of the signature's own signer must carry expected_signer as its
// simple display name, compared exactly. Returns nullopt when both hold, otherwise a short
// description of what failed.
std::optional<std::string> code_signature_error(const std::wstring& file,
                                                const std::wstring& expected_signer);
