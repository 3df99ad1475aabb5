/*
 * Checks minisign signatures with libsodium. The public key and the signature each arrive as the
 * base64 text of a whole minisign file. Each is decoded to text, split into lines, and its second
 * line is decoded into fixed-size fields. MinisignVerifier::create pairs a key with a signature
 * that has the same key id. update feeds the data into a BLAKE2b hash when the signature is
 * pre-hashed. finish checks the Ed25519 signature and then the global signature over the trusted
 * comment. minisign_verify runs these steps over one buffer.
 */
#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>

#include "platform/app/text.hpp"

namespace platform::updater {
namespace {

constexpr const char* INVALID_ENCODING = "Invalid encoding in minisign data";
constexpr const char* UNSUPPORTED_ALGORITHM = "This signature algorithm is not supported by this implementation";
constexpr const char* OTHER_KEY = "The signature was created with a different key than the one provided";
constexpr const char* VERIFICATION_FAILED = "The signature verification failed";

// Every error raised in this file has the kind Signature.
std::unexpected<UpdateError> sig_error(std::string message) {
    return update_fail(UpdateError::Kind::Signature, std::move(message));
}

// sodium_init runs once, on the first call, when the static is initialised. It returns 1 when the
// library was already initialised, so only a negative result counts as a failure.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The base64 content of a minisign file, decoded to its text.
UpdateResult<std::string> decode_file_text(std::string_view base64) {
    auto bytes = base64_decode(base64);
    if (!bytes) return std::unexpected(bytes.error());
    if (!utf8_valid({reinterpret_cast<const char*>(bytes->data()), bytes->size()}))
        return sig_error("the base64 text `" + std::string(base64) +
                         "` does not decode to UTF-8 text; it must be the base64 content of the .sig file "
                         "that the packaging tool wrote");
    return std::string(bytes->begin(), bytes->end());
}

// For example, "a\r\nb\n" gives "a", "b" and a final empty line, and an empty text gives one empty
// line. Callers therefore check the line count and then each line's content.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// One base64 line of a minisign file holding exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(line);
    // A wrong length yields the same empty result as bad base64, and callers report both as an
    // invalid encoding.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return std::move(*bytes);
}

struct PublicKey {
    // Bytes 2 to 9 of the decoded key line hold key_id; the bytes from offset 10 onward hold key.
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    // prehashed is true for the algorithm bytes "ED"; in that case the signature covers a BLAKE2b
    // hash of the data, not the data itself.
    bool prehashed;
    std::array<std::uint8_t, 8> key_id;
    std::array<std::uint8_t, crypto_sign_BYTES> signature;
    // This is the third line without its prefix; only global_signature vouches for it.
    std::string trusted_comment;
    std::array<std::uint8_t, crypto_sign_BYTES> global_signature;
};

UpdateResult<PublicKey> read_public_key(std::string_view text) {
    auto lines = split_lines(text);
    // The first line, a free comment, is skipped. The second line must decode to 42 bytes: two
    // algorithm bytes, the 8-byte key id and the 32-byte key, matching the copies below.
    if (lines.size() < 2) return sig_error(INVALID_ENCODING);
    auto bytes = decode_line(lines[1], 42);
    if (!bytes) return sig_error(INVALID_ENCODING);
    // A key line with "Ed" or "ED" is accepted; only the signature decides whether the data is
    // pre-hashed.
    if ((*bytes)[0] != 'E' || ((*bytes)[1] != 'd' && (*bytes)[1] != 'D')) return sig_error(UNSUPPORTED_ALGORITHM);
    PublicKey pk;
    std::memcpy(pk.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(pk.key.data(), bytes->data() + 10, pk.key.size());
    return pk;
}

UpdateResult<Signature> read_signature(std::string_view text) {
    constexpr std::string_view TRUSTED = "trusted comment: ";
    auto lines = split_lines(text);
    // The lines are, in order: an untrusted comment, the signature, the trusted comment and the
    // global signature. The 74 bytes are two algorithm bytes, the key id and a 64-byte signature.
    if (lines.size() < 4) return sig_error(INVALID_ENCODING);
    auto bytes = decode_line(lines[1], 74);
    if (!bytes) return sig_error(INVALID_ENCODING);
    Signature sig;
    if ((*bytes)[0] == 'E' && (*bytes)[1] == 'd') sig.prehashed = false;
    else if ((*bytes)[0] == 'E' && (*bytes)[1] == 'D') sig.prehashed = true;
    else return sig_error(UNSUPPORTED_ALGORITHM);
    std::memcpy(sig.key_id.data(), bytes->data() + 2, 8);
    std::memcpy(sig.signature.data(), bytes->data() + 10, sig.signature.size());
    // The prefix must match exactly, including the blank after the colon.
    if (!lines[2].starts_with(TRUSTED)) return sig_error(INVALID_ENCODING);
    sig.trusted_comment = std::string(lines[2].substr(TRUSTED.size()));
    auto global = decode_line(lines[3], crypto_sign_BYTES);
    if (!global) return sig_error(INVALID_ENCODING);
    std::memcpy(sig.global_signature.data(), global->data(), global->size());
    return sig;
}

}  // namespace

UpdateResult<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    if (!sodium_ready()) return sig_error("failed to initialise the signature library");
    // The buffer holds size/4*3+3 bytes (9 for a 10-character text), so a trailing partial group
    // still fits.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t len = 0;
    const char* end = nullptr;
    int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                               sodium_base64_VARIANT_ORIGINAL);
    // The decoder stops at the first byte it cannot use.
    std::size_t stop = end ? static_cast<std::size_t>(end - text.data()) : text.size();
    // Stopping before the end means the decoder met a symbol it could not use. The message gives
    // that byte in decimal and its offset: "ab!d" gives symbol 33 at offset 2.
    if (stop < text.size())
        return sig_error("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[stop])) + ", offset " +
                         std::to_string(stop) + ".");
    // Any other failure is blamed on the length when it is not a multiple of four, and on the
    // padding otherwise.
    if (rc != 0) return sig_error(text.size() % 4 ? "Invalid input length." : "Invalid padding");
    out.resize(len);
    return out;
}

// hash is initialised and used only for pre-hashed signatures; for legacy ones it stays as it was
// value-initialised.
struct MinisignVerifier::State {
    PublicKey key;
    Signature sig;
    crypto_generichash_state hash;
};

MinisignVerifier::MinisignVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

UpdateResult<MinisignVerifier> MinisignVerifier::create(std::string_view pubkey_base64,
                                                        std::string_view signature_base64) {
    // The key text is read fully before the signature text, so a bad key is reported even when the
    // signature is bad too.
    auto key_text = decode_file_text(pubkey_base64);
    if (!key_text) return std::unexpected(key_text.error());
    auto key = read_public_key(*key_text);
    if (!key) return std::unexpected(key.error());

    auto sig_text = decode_file_text(signature_base64);
    if (!sig_text) return std::unexpected(sig_text.error());
    auto sig = read_signature(*sig_text);
    if (!sig) return std::unexpected(sig.error());

    // A key id mismatch is caught here, before any data is hashed.
    if (sig->key_id != key->key_id) return sig_error(OTHER_KEY);
    auto state = std::make_unique<State>(State{*key, std::move(*sig), {}});
    // The hash is set up for the 64-byte maximum output, and finish must finalise it with that
    // same size.
    if (state->sig.prehashed) crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
    return MinisignVerifier(std::move(state));
}

bool MinisignVerifier::hashes_pieces() const { return state_->sig.prehashed; }

void MinisignVerifier::update(std::span<const std::uint8_t> piece) {
    if (state_->sig.prehashed) crypto_generichash_update(&state_->hash, piece.data(), piece.size());
}

UpdateResult<void> MinisignVerifier::finish(std::span<const std::uint8_t> whole) {
    const auto& key = state_->key;
    const auto& sig = state_->sig;
    if (sig.prehashed) {
        // The hash is finalised into 64 bytes, and the signature is checked over the hash. In this
        // case whole is not used.
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash;
        crypto_generichash_final(&state_->hash, hash.data(), hash.size());
        if (crypto_sign_verify_detached(sig.signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
            return sig_error(VERIFICATION_FAILED);
    } else if (crypto_sign_verify_detached(sig.signature.data(), whole.data(), whole.size(), key.key.data()) != 0) {
        return sig_error(VERIFICATION_FAILED);
    }

    // The global signature binds the trusted comment to the signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    // The signed message is the 64 signature bytes followed by the trusted comment text, with no
    // separator between them.
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
        return sig_error(VERIFICATION_FAILED);
    return {};
}

UpdateResult<void> minisign_verify(std::span<const std::uint8_t> data, std::string_view pubkey_base64,
                                   std::string_view signature_base64) {
    auto verifier = MinisignVerifier::create(pubkey_base64, signature_base64);
    if (!verifier) return std::unexpected(verifier.error());
    // Calling update and then finish on the same buffer covers both kinds: a pre-hashed signature
    // uses the hash, and a legacy one uses data.
    verifier->update(data);
    return verifier->finish(data);
}

}  // namespace platform::updater
