// The user's loaded certificate: RSA signing key and decoded X.509
// certificate, shared by the core SDK object and the connector.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kestal/error.hpp"

namespace sdk_core::cert {

struct Cert;
using CertPtr = std::shared_ptr<const Cert>;

// The serial number in decimal, without leading zeros ("0" when empty).
std::string serial_decimal(const Cert& cert);

// RSASSA-PKCS1-v1_5 with SHA-1 over the text's bytes, in standard Base64.
kestal::Result<std::string> sign_base64(const Cert& cert, std::string_view text);

}  // namespace sdk_core::cert
