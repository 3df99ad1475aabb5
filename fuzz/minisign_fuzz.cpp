// The minisign key and signature readers with verification.
//   mode 0: key text, signature text and data from the input, separated by NUL;
//   mode 1: a key of the target's own signs the data (pre-hashed or legacy, the
//           trusted comment from the input), which must then verify, piece by
//           piece as well as whole, and fail once a byte is changed.
#include <sodium.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "platform/updater/minisign.hpp"

using namespace platform::updater;

namespace {

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

struct Key {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    std::string id = "fuzz-key";
    Key() {
        FUZZ_CHECK(sodium_init() >= 0);
        unsigned char seed[crypto_sign_SEEDBYTES] = {7};
        crypto_sign_seed_keypair(pk, sk, seed);
    }
    std::string pubkey_base64() const {
        return base64("untrusted comment: fuzz key\n" +
                      base64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n");
    }
    std::string signature_base64(std::string_view data, bool prehashed, std::string_view trusted) const {
        unsigned char sig[crypto_sign_BYTES];
        unsigned char hash[crypto_generichash_BYTES_MAX];
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
        if (prehashed) {
            crypto_generichash(hash, sizeof hash, bytes, data.size(), nullptr, 0);
            crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
        } else {
            crypto_sign_detached(sig, nullptr, bytes, data.size(), sk);
        }
        std::string s(reinterpret_cast<const char*>(sig), sizeof sig);
        std::string global_input = s + std::string(trusted);
        unsigned char global[crypto_sign_BYTES];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                             global_input.size(), sk);
        return base64("untrusted comment: fuzz\n" + base64(std::string(prehashed ? "ED" : "Ed") + id + s) +
                      "\ntrusted comment: " + std::string(trusted) + "\n" +
                      base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n");
    }
};

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Verifies in pieces of the given length.
UpdateResult<void> verify_in_pieces(std::string_view data, const std::string& key, const std::string& sig,
                                    std::size_t piece) {
    auto verifier = MinisignVerifier::create(key, sig);
    if (!verifier) return std::unexpected(verifier.error());
    for (std::size_t at = 0; at < data.size(); at += piece)
        verifier->update(bytes_of(data.substr(at, piece)));
    return verifier->finish(bytes_of(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    static const Key key;
    if (size == 0) return 0;
    std::string_view rest = fuzz_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        std::size_t a = rest.find('\0');
        if (a == std::string_view::npos) return 0;
        std::size_t b = rest.find('\0', a + 1);
        if (b == std::string_view::npos) return 0;
        const std::string pubkey(rest.substr(0, a)), signature(rest.substr(a + 1, b - a - 1));
        std::string_view content = rest.substr(b + 1);
        // The texts as the configuration and the feed carry them, and as they are.
        auto whole = minisign_verify(bytes_of(content), base64(pubkey), base64(signature));
        auto pieces = verify_in_pieces(content, base64(pubkey), base64(signature), 3);
        FUZZ_CHECK(whole.has_value() == pieces.has_value());
        (void)minisign_verify(bytes_of(content), pubkey, signature);
        return 0;
    }
    // The trusted comment is one line; the rest is the data.
    const bool prehashed = data[0] & 2;
    std::size_t nl = rest.find('\n');
    std::string_view trusted = nl == std::string_view::npos ? std::string_view() : rest.substr(0, nl);
    std::string_view content = nl == std::string_view::npos ? rest : rest.substr(nl + 1);
    // A signature file is UTF-8 text with LF or CRLF line ends; keep the comment plain.
    for (char c : trusted)
        if (c == '\r' || static_cast<unsigned char>(c) >= 0x80) return 0;
    const std::string sig = key.signature_base64(content, prehashed, trusted);
    const std::string pub = key.pubkey_base64();
    FUZZ_CHECK(minisign_verify(bytes_of(content), pub, sig).has_value());
    FUZZ_CHECK(verify_in_pieces(content, pub, sig, 1 + content.size() / 3).has_value());
    if (!content.empty()) {
        std::string changed(content);
        changed[changed.size() / 2] ^= 0x01;
        FUZZ_CHECK(!minisign_verify(bytes_of(changed), pub, sig).has_value());
    }
    return 0;
}
