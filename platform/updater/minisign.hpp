#pragma once
// minisign signatures ("Ed" plain and "ED" pre-hashed) over an in-memory buffer.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater/update_error.hpp"

namespace platform::updater {

// Standard base64 with padding. Errors carry the decoder's message.
UpdateResult<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// A signature check fed piece by piece. A pre-hashed ("ED") signature hashes
// each piece as it arrives, so only the final signature step is left for the
// end; a legacy ("Ed") one checks the whole data at the end.
class MinisignVerifier {
public:
    // pubkey and signature are each the base64 text of a minisign file's
    // content; their errors come in the order the texts are read.
    static UpdateResult<MinisignVerifier> create(std::string_view pubkey_base64, std::string_view signature_base64);

    MinisignVerifier(MinisignVerifier&&) noexcept;
    MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
    ~MinisignVerifier();

    // Pre-hashed: pieces are hashed by update. Legacy: update does nothing.
    bool hashes_pieces() const;
    void update(std::span<const std::uint8_t> piece);
    // whole: all the data that went through update, in one piece.
    UpdateResult<void> finish(std::span<const std::uint8_t> whole);

private:
    struct State;
    explicit MinisignVerifier(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// pubkey and signature are each the base64 text of a minisign file's content.
UpdateResult<void> minisign_verify(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                                   std::string_view signature_base64);

}  // namespace platform::updater
