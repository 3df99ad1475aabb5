// minisign signatures made by the minisign tool and by libsodium.
#include <algorithm>
#include <gtest/gtest.h>

#include "platform/updater/minisign.hpp"
#include "support.hpp"

using namespace platform::updater;
using namespace updater_test;

namespace {

// These messages are compared verbatim with what minisign_verify reports.
const char* OTHER_KEY = "The signature was created with a different key than the one provided";
const char* FAILED = "The signature verification failed";
const char* ENCODING = "Invalid encoding in minisign data";
const char* ALGORITHM = "This signature algorithm is not supported by this implementation";

// Gives an empty string on success, so each expectation compares a single string whether
// verification passes or fails.
std::string verify(std::string_view data, const std::string& pubkey, const std::string& signature) {
    auto r = minisign_verify({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, pubkey, signature);
    return r ? "" : r.error().message;
}

// Expects valid base64; the decoded result is used without a check.
std::string decode(const std::string& b64) {
    auto bytes = base64_decode(b64);
    return {bytes->begin(), bytes->end()};
}

// Replaces line `index` (0-based) of a minisign file text.
std::string with_line(const std::string& text, std::size_t index, const std::string& line) {
    // Only lines that end in a newline are collected, so the text must end with one, and index
    // must name an existing line.
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    lines[index] = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

// The two algorithm letters of a signature file given as base64.
std::string algorithm_of(const std::string& signature_base64) {
    // The second line of the signature file is base64. Its first two decoded bytes name the
    // algorithm: "ED" for the prehashed form, "Ed" for the legacy one.
    std::string text = decode(signature_base64);
    std::size_t start = text.find('\n') + 1;
    auto line = base64_decode(text.substr(start, text.find('\n', start) - start));
    return std::string(line->begin(), line->begin() + 2);
}

// The content is 5016 bytes, so offsets 100 and 4000 fall inside it and 4096-byte pieces split it
// in two.
const std::string INSTALLER = "MZ" + std::string(5000, '\x5a') + "installer body";

}  // namespace

TEST(Signature, ToolMadePrehashedAndLegacyBothVerify) {
    ToolKey key, other;
    const auto pub = key.pubkey_base64();
    // The tool writes the key id in its comment without leading zeros, so a
    // key whose id starts with zero bytes gives fewer than 152 characters.
    const auto pub_text = decode(pub);
    EXPECT_TRUE(pub_text.starts_with("untrusted comment: minisign public key "));
    // The public key text holds a comment line and a key line, each ending in a newline.
    EXPECT_EQ(std::count(pub_text.begin(), pub_text.end(), '\n'), 2);
    const auto ed_prehashed = key.signature_base64(INSTALLER);
    const auto ed_legacy = key.signature_base64(INSTALLER, true);
    EXPECT_EQ(algorithm_of(ed_prehashed), "ED");
    EXPECT_EQ(algorithm_of(ed_legacy), "Ed");
    EXPECT_EQ(verify(INSTALLER, pub, ed_prehashed), "");
    EXPECT_EQ(verify(INSTALLER, pub, ed_legacy), "");

    std::string flipped = INSTALLER;
    flipped[100] ^= 0x01;
    // Flipping one bit of the content fails both forms.
    EXPECT_EQ(verify(flipped, pub, ed_prehashed), FAILED);
    EXPECT_EQ(verify(flipped, pub, ed_legacy), FAILED);
    // A key mismatch gets its own message, whether the other key is on the public key side or the
    // signing side.
    EXPECT_EQ(verify(INSTALLER, other.pubkey_base64(), ed_prehashed), OTHER_KEY);
    EXPECT_EQ(verify(INSTALLER, pub, other.signature_base64(INSTALLER)), OTHER_KEY);
}

TEST(Signature, TrustedCommentIsBoundByTheGlobalSignature) {
    ToolKey key;
    const auto pub = key.pubkey_base64();
    // The third line carries the trusted comment. Changing its text fails the global signature
    // check, while changing its prefix makes the file unreadable.
    const auto text = decode(key.signature_base64(INSTALLER, false, "release 1.2.0"));
    EXPECT_EQ(verify(INSTALLER, pub, base64(text)), "");
    EXPECT_EQ(verify(INSTALLER, pub, base64(with_line(text, 2, "trusted comment: release 9.9.9"))), FAILED);
    EXPECT_EQ(verify(INSTALLER, pub, base64(with_line(text, 2, "untrusted comment: release 1.2.0"))), ENCODING);

    // A global signature that is valid base64 of the right length but wrong.
    std::string global = decode(base64(text)).substr(text.rfind('\n', text.size() - 2) + 1);
    global.pop_back();
    auto raw = base64_decode(global);
    ASSERT_TRUE(raw);
    (*raw)[0] ^= 0x80;
    std::string altered = base64(std::string(raw->begin(), raw->end()));
    EXPECT_EQ(verify(INSTALLER, pub, base64(with_line(text, 3, altered))), FAILED);
}

// SodiumKey makes keys and signatures apart from the tool. Both hashing modes verify here, then
// the same files go to the minisign command for its own check.
TEST(Signature, SodiumMadeKeysAndTheToolAgree) {
    SodiumKey key, other;
    TempDir dir;
    write_file(dir / "installer.exe", INSTALLER);
    write_file(dir / "key.pub", key.public_text());
    for (bool prehashed : {true, false}) {
        const std::string sig = key.sign_text(INSTALLER, prehashed, "timestamp:42");
        EXPECT_EQ(verify(INSTALLER, key.pubkey_base64(), base64(sig)), "");
        EXPECT_EQ(verify(INSTALLER, other.pubkey_base64(), base64(sig)), OTHER_KEY);
        // The tool accepts what the test key made, so the test key's format is the real one.
        write_file(dir / "installer.exe.minisig", sig);
        run("minisign -V -q -p " + (dir / "key.pub").string() + " -m " + (dir / "installer.exe").string());
    }
    // CRLF line ends are read as well.
    std::string crlf;
    // Every newline becomes CRLF before verifying.
    for (char c : key.sign_text(INSTALLER)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(verify(INSTALLER, key.pubkey_base64(), base64(crlf)), "");
}

// The content goes to MinisignVerifier in pieces of 1, 7 and 4096 bytes, and whole, both unchanged
// and tampered. hashes_pieces must match the prehashed flag, and finish still receives the entire
// content.
TEST(Signature, PiecesVerifyLikeTheWhole) {
    SodiumKey key;
    std::string tampered = INSTALLER;
    tampered[4000] ^= 0x20;
    for (bool prehashed : {true, false}) {
        const std::string sig = key.signature_base64(INSTALLER, prehashed);
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(4096), INSTALLER.size()}) {
            for (const std::string* content : {&INSTALLER, static_cast<const std::string*>(&tampered)}) {
                auto verifier = MinisignVerifier::create(key.pubkey_base64(), sig);
                ASSERT_TRUE(verifier);
                EXPECT_EQ(verifier->hashes_pieces(), prehashed);
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(content->data());
                for (std::size_t at = 0; at < content->size(); at += piece)
                    verifier->update({bytes + at, std::min(piece, content->size() - at)});
                auto r = verifier->finish({bytes, content->size()});
                EXPECT_EQ(r ? "" : r.error().message, content == &INSTALLER ? "" : FAILED)
                    << "prehashed " << prehashed << ", pieces of " << piece;
            }
        }
    }
}

// Each case breaks the key or the signature in one way and pins the message. An empty expected
// text means the pair must verify, as with a key whose algorithm reads "ED".
TEST(Signature, MalformedKeysAndSignatures) {
    SodiumKey key;
    const std::string pub = key.pubkey_base64();
    const std::string sig_text = key.sign_text(INSTALLER);
    const std::string sig = base64(sig_text);
    // The signature line is the second line of the text; its decoded bytes start with the two
    // algorithm letters.
    auto sig_line = base64_decode(sig_text.substr(sig_text.find('\n') + 1, sig_text.find('\n', sig_text.find('\n') + 1) - sig_text.find('\n') - 1));
    ASSERT_TRUE(sig_line);
    std::string sig_bytes(sig_line->begin(), sig_line->end());
    // Raw key bytes are two algorithm letters, an 8-byte key id and a 32-byte public key, 42 in
    // all, so the 41-byte prefix is one byte short.
    std::string key_bytes = "Ed" + std::string(reinterpret_cast<const char*>(key.key_id), 8) +
                            std::string(reinterpret_cast<const char*>(key.pk), 32);
    auto key_text = [](const std::string& line) { return base64("untrusted comment: k\n" + line + "\n"); };

    struct Case {
        const char* what;
        std::string pubkey, signature, error;
    } cases[] = {
        {"key is no base64", "not base64!", sig, "Invalid symbol 32, offset 3."},
        {"signature lacks padding", pub, sig.substr(0, sig.size() - 1), "Invalid input length."},
        {"key is no UTF-8", base64("\xff\xfe"), sig, ""},
        {"key has one line", base64("untrusted comment: only\n"), sig, ENCODING},
        {"key line too short", key_text(base64(key_bytes.substr(0, 41))), sig, ENCODING},
        {"key algorithm", key_text(base64("Xd" + key_bytes.substr(2))), sig, ALGORITHM},
        {"key with upper-case D", key_text(base64("ED" + key_bytes.substr(2))), sig, ""},
        {"signature algorithm", pub, base64(with_line(sig_text, 1, base64("Ex" + sig_bytes.substr(2)))), ALGORITHM},
        {"signature line bad", pub, base64(with_line(sig_text, 1, "####")), ENCODING},
        {"signature truncated", pub, base64(sig_text.substr(0, sig_text.find("trusted"))), ENCODING},
    };
    for (const auto& c : cases) {
        std::string got = verify(INSTALLER, c.pubkey, c.signature);
        // This message quotes the offending base64 in backticks and mentions a .sig file, so only
        // those parts are checked.
        if (std::string(c.what) == "key is no UTF-8") {
            EXPECT_NE(got.find("`" + base64("\xff\xfe") + "`"), std::string::npos) << got;
            EXPECT_NE(got.find(".sig file"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.error) << c.what;
        }
    }
}
