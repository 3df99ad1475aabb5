#pragma once
// minisign signatures ("Ed" plain and "ED" pre-hashed) over an in-memory buffer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/update_error.hpp"

namespace platform::updater {

// Standard base64 with padding. Errors carry the decoder's message.
UpdateResult<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// pubkey and signature are each the base64 text of a minisign file's content.
UpdateResult<void> minisign_verify(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                                   std::string_view signature_base64);

}  // namespace platform::updater
