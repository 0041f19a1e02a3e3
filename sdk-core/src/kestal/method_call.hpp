// The request frame: header object, body object and, for signed routes, the
// body's signature. The frame text is the header's JSON text immediately
// followed by the body's.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "cert/cert.hpp"
#include "foundation/error.hpp"

namespace sdk_core::kestal {

// A request as the connector sees it: a body it can write and describe,
// whatever record it was made from. Any record with a `serialize` and a
// `debug_text` (found by argument-dependent lookup) converts to one, so the
// connector and the frame writer need not know the request records.
class RequestBody {
public:
    template <class R>
        requires(!std::is_same_v<std::remove_cvref_t<R>, RequestBody>)
    RequestBody(R request) : impl_(std::make_shared<const Held<R>>(std::move(request))) {}

    // The body object. Fails only when the record refuses its values.
    Result<nlohmann::json> write() const { return impl_->write(); }
    // The record's diagnostic text (secrets masked).
    std::string describe() const { return impl_->describe(); }

private:
    struct Any {
        virtual ~Any() = default;
        virtual Result<nlohmann::json> write() const = 0;
        virtual std::string describe() const = 0;
    };
    template <class R> struct Held final : Any {
        explicit Held(R r) : request(std::move(r)) {}
        Result<nlohmann::json> write() const override { return serialize(request); }
        std::string describe() const override { return debug_text(request); }
        R request;
    };
    std::shared_ptr<const Any> impl_;  // never changed: copies may share it
};

// One call to the trading server.
struct MethodCall {
    std::string id;       // the call id in decimal: "_requestID" and the registry key
    RequestBody payload;
    std::string method;   // "_oprn"
    std::string service;  // "_intf"; left out of the header when empty
    bool sign = false;    // whether the route asks for a signature
};

// What signs a body: the certificate's serial number in decimal and its
// signing operation (RSA-SHA1 of the text, in Base64). The connector adapts
// its certificate to this.
struct Signer {
    std::string serial;
    std::function<Result<std::string>(std::string_view text)> sign;
};

// The signer of a held certificate: its serial in decimal, and RSA-SHA1
// signatures made with its key. The signer shares the certificate, so it
// stays usable after the caller lets its own handle go. A null handle gives
// a signer whose every signature fails ("signature operation failed").
Signer signer_for(const cert::CertPtr& cert);

// Compact JSON text: keys in byte order, no blanks, UTF-8 kept as is; only
// quotes, backslashes and control characters escaped.
std::string json_text(const nlohmann::json& value);

// {"_intf":...,"_oprn":...,"_requestID":"<id>"}; no "_intf" when the
// interface name is empty.
std::string header_json(std::string_view method, std::string_view id, std::string_view service);

// The texts the signature covers: every key of the body in key order joined
// with ",", and every value joined the same way (texts without quotes, other
// values as their JSON text).
struct SignedLists {
    std::string keys;
    std::string values;
};
SignedLists signed_lists(const nlohmann::json& body);

// Adds "_sigs" (serial), "_sigf" (key list) and "_sign" (signature of the
// value list) to the body.
Result<void> sign_request(nlohmann::json& body, const Signer& signer);

// The frame text of a call. The body is signed when the call asks for it and
// a signer (a held certificate) is given; otherwise it goes out unsigned.
Result<std::string> frame_text(const MethodCall& call, const Signer* signer);

// The diagnostic line of a sent frame: "[method call] = " and the frame,
// with secret values (passwords, login signatures) masked.
std::string method_call_line(std::string_view frame);

}  // namespace sdk_core::kestal
