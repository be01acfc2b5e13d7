// Keeps passwords out of what the panel tells. Pure, any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

// What is shown in place of a password.
inline constexpr std::string_view hiddenSecret = "***";

// Whether the value of a parameter of this name is a password: "Encoder.Yard.Password".
bool isSecretName(std::string_view name);

// The text with the passwords of its URLs hidden: "rtsp://user:***@camera/stream?token=***". The text may have several URLs.
std::string withoutSecrets(std::string_view text);

// Does the same in every text of the value, and hides each value whose key is the name of a secret. Keys stay.
void hideSecrets(nlohmann::json& value);
