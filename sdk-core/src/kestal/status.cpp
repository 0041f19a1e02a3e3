/*
 * Decides whether a reply body, given as an nlohmann value or as a view over a parsed document,
 * reports success before its records are read. Both forms use the same order: a batch placement
 * reply passes first, then a body without a "/TAStatus" block, and only then is the block decoded
 * and tested with TAStatus::is_error. check_batch_refusal adds the later test that batch replies
 * skip here.
 */
#include "kestal/status.hpp"

#include "kestal/models/json_view.hpp"

namespace sdk_core::kestal::types {

models::Decoded<TAStatus> TAStatus::from_value(nlohmann::json value) {
    return models::from_value<TAStatus>(std::move(value));
}

// A missing erro counts as no error, while an erro of "00" counts as one, because only the exact
// text "0" is accepted.
bool TAStatus::is_error() const { return code != 0 || (erro && *erro != "0"); }

namespace {

// A batch placement reply passes whatever its status block says.
bool is_batch_order_reply(const nlohmann::json& body) {
    const auto* system = models::find_pointer(body, "/TASystem");
    if (!system || !system->is_object()) return false;
    const auto oprn = system->find("oprn");
    return oprn != system->end() && oprn->is_string() && oprn->get_ref<const std::string&>() == "BatXBFTXOrd";
}

bool is_batch_order_reply(const models::JsonView& body) {
    const auto system = models::find_pointer(body, "/TASystem");
    if (!system || !system->is_object()) return false;
    const auto oprn = system->member("oprn");
    return oprn && oprn->is_string() && oprn->string() == "BatXBFTXOrd";
}

}  // namespace

Result<nlohmann::json> check_reply_status(nlohmann::json body) {
    // Checked before the status, so a batch reply comes back even when its block reports failure;
    // check_batch_refusal judges that case.
    if (is_batch_order_reply(body)) return body;
    const auto* block = models::find_pointer(body, "/TAStatus");
    if (!block) return body;
    auto status = TAStatus::from_value(*block);
    if (!status) return Unexpected(status.error().to_response_parse());
    if (status->is_error()) return Unexpected(SdkError::response(status->cause.value_or(std::string{})));
    return body;
}

Result<transport::Raw> check_reply_status(transport::Raw body) {
    // A body without a parsed document carries its nlohmann value, so it goes through the overload
    // above and is wrapped back into a Raw.
    if (!body.document) {
        auto checked = check_reply_status(std::move(body.value));
        if (!checked) return Unexpected(std::move(checked.error()));
        return transport::Raw(std::move(*checked));
    }
    const models::JsonView root(*body.document);
    if (is_batch_order_reply(root)) return body;
    const auto block = models::find_pointer(root, "/TAStatus");
    if (!block) return body;
    auto status = models::from_value<TAStatus>(*block);
    if (!status) return Unexpected(status.error().to_response_parse());
    if (status->is_error()) return Unexpected(SdkError::response(status->cause.value_or(std::string{})));
    return body;
}

namespace {

// `Body`: an nlohmann value or a view into a parsed document.
template <class Body> Result<void> batch_refusal_of(const Body& body) {
    // A reply carrying the order list is accepted before its status is looked at.
    if (models::find_pointer(body, "/XBFTXORDS/XBFTXORDS")) return {};
    const auto block = models::find_pointer(body, "/TAStatus");
    if (!block) return {};
    auto status = models::from_value<TAStatus>(*block);
    // Unlike check_reply_status, a status block that fails to decode is not an error here, and the
    // reply passes.
    if (status && status->is_error()) return Unexpected(SdkError::response(status->cause.value_or(std::string{})));
    return {};
}

}  // namespace

Result<void> check_batch_refusal(const transport::Raw& reply) {
    if (reply.document) return batch_refusal_of(models::JsonView(*reply.document));
    return batch_refusal_of(reply.value);
}

}  // namespace sdk_core::kestal::types
