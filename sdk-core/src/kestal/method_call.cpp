/*
 * Builds the text of one request frame and its diagnostic line. `frame_text` writes the header
 * JSON and the payload's body, signs the body through a `Signer` when the call asks for a
 * signature and a signer is given, and appends the body text to the header text. Signing joins the
 * body's keys and values in key order and adds the serial, key list and signature fields.
 * `method_call_line` redacts the frame before it is logged.
 */
#include "kestal/method_call.hpp"

#include <mutex>

#include "foundation/logger.hpp"

namespace sdk_core::kestal {

std::string json_text(const nlohmann::json& value) {
    // Replacing invalid UTF-8 keeps the writer from throwing; texts that come
    // from Python are always valid.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string header_json(std::string_view method, std::string_view id, std::string_view service) {
    auto header = nlohmann::json::object();
    header["_oprn"] = method;
    header["_requestID"] = id;
    if (!service.empty()) header["_intf"] = service;
    return json_text(header);
}

// Example: {"a":"x","b":1} gives keys "a,b" and values "x,1". Text values lose their quotes; the
// number keeps its JSON text.
SignedLists signed_lists(const nlohmann::json& body) {
    SignedLists lists;
    bool first = true;
    for (const auto& [key, value] : body.items()) {
        if (!first) {
            lists.keys += ',';
            lists.values += ',';
        }
        first = false;
        lists.keys += key;
        if (value.is_string()) lists.values += value.get_ref<const std::string&>();
        else lists.values += json_text(value);
    }
    return lists;
}

Signer signer_for(const cert::CertPtr& cert) {
    if (!cert) {
        // A null certificate still yields a signer, with serial "0", whose every call fails, so
        // signing fails at send time rather than here.
        return Signer{"0", [](std::string_view) -> Result<std::string> {
                          return Unexpected(Error::facility("crypto", "signature operation failed"));
                      }};
    }
    // The lambda captures the certificate handle, which keeps the certificate alive as long as the
    // signer.
    return Signer{cert::serial_decimal(*cert),
                  [cert](std::string_view text) { return cert::sign_base64(*cert, text); }};
}

Result<void> sign_request(nlohmann::json& body, const Signer& signer) {
    // The lists are taken before the three signature fields are added, so the signature never
    // covers them.
    auto lists = signed_lists(body);
    auto signature = signer.sign(lists.values);
    if (!signature) return Unexpected(std::move(signature.error()));
    body["_sigs"] = signer.serial;
    body["_sigf"] = std::move(lists.keys);
    body["_sign"] = std::move(*signature);
    return {};
}

Result<std::string> frame_text(const MethodCall& call, const Signer* signer) {
    auto text = header_json(call.method, call.id, call.service);
    auto body = call.payload.write();
    if (!body) return Unexpected(std::move(body.error()));
    // A call that asks for a signature but has no signer goes out unsigned without an error.
    if (call.sign && signer) {
        if (auto signed_ = sign_request(*body, *signer); !signed_) return Unexpected(std::move(signed_.error()));
    }
    text += json_text(*body);
    return text;
}

std::string method_call_line(std::string_view frame) {
    // "auin" (passwords) is masked by the logger from the start; the login
    // signature is a credential as well.
    static std::once_flag registered;
    // The "auth" key is registered once per process, before the first line is redacted.
    std::call_once(registered, [] { logger::add_sensitive_key("auth"); });
    std::string line = "[method call] = ";
    line += frame;
    return logger::redact(line);
}

}  // namespace sdk_core::kestal
