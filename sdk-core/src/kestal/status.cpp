#include "kestal/status.hpp"

namespace sdk_core::kestal::types {

models::Decoded<TAStatus> TAStatus::from_value(nlohmann::json value) {
    return models::from_value<TAStatus>(std::move(value));
}

bool TAStatus::is_error() const { return code != 0 || (erro && *erro != "0"); }

namespace {

// A batch placement reply passes whatever its status block says.
bool is_batch_order_reply(const nlohmann::json& body) {
    const auto* system = models::find_pointer(body, "/TASystem");
    if (!system || !system->is_object()) return false;
    const auto oprn = system->find("oprn");
    return oprn != system->end() && oprn->is_string() && oprn->get_ref<const std::string&>() == "BatXBFTXOrd";
}

}  // namespace

Result<nlohmann::json> check_reply_status(nlohmann::json body) {
    if (is_batch_order_reply(body)) return body;
    const auto* block = models::find_pointer(body, "/TAStatus");
    if (!block) return body;
    auto status = TAStatus::from_value(*block);
    if (!status) return Unexpected(status.error().to_response_parse());
    if (status->is_error()) return Unexpected(SdkError::response(status->cause.value_or(std::string{})));
    return body;
}

}  // namespace sdk_core::kestal::types
