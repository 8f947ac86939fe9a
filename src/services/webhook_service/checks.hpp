#pragma once

#include <optional>
#include <string_view>

#include "platform/json/fwd.hpp"
#include "services/service_error.hpp"

// Where a webhook may point, and what it may send there. Refusals are InvalidData.
namespace velunda::services::webhook_service {

inline constexpr std::string_view internal_target = "Webhook URLs must not target private/internal IP addresses";

// Whether WEBHOOK_ALLOW_PRIVATE opens this machine and its private networks to webhooks.
bool private_targets_allowed();

// Takes an IP address without brackets. What is no address is not public.
bool is_public_address(std::string_view address);

// Resolves no name, so whoever connects must still ask `is_public_address` about each address.
ServiceResult<> validate_webhook_url(std::string_view url);

// The headers that a delivery sets itself, in any letter case.
bool is_reserved_header(std::string_view name);

// Whatever is no object passes.
ServiceResult<> validate_headers(const std::optional<json::Value>& headers);

}  // namespace velunda::services::webhook_service
