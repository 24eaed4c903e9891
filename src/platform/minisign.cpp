/*
 * Verifies minisign signatures with libsodium. The public key and the signature are split into
 * lines, their base64 lines are decoded and checked for length and algorithm, and the key ids are
 * compared. The signature is then checked over the data's hash, and the global signature over the
 * trusted comment.
 */
#include "platform/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace pw::platform {

namespace {

// Splits on '\n', strips one '\r' from the end of each line and drops trailing empty lines, so
// text ending in a newline gives its exact line count; empty lines inside are kept and counted.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (sodium_init() < 0) return err(ErrKind::Io, "libsodium could not be initialised");
    // Every 4 base64 characters decode to at most 3 bytes; the 3 extra bytes cover a last group
    // that is not complete.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    const char* end = nullptr;
    // end must reach the end of the text, so trailing characters that are not base64 make the
    // whole text invalid.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return err(ErrKind::Decode, "invalid base64 text");
    out.resize(len);
    return out;
}

Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key) {
    if (sodium_init() < 0) return err(ErrKind::Io, "libsodium could not be initialised");
    auto pk_lines = lines_of(public_key);
    if (pk_lines.size() != 2 || pk_lines[0].substr(0, kUntrusted.size()) != kUntrusted)
        return err(ErrKind::Decode, "the public key is not a minisign public key");
    auto pk = base64_decode(pk_lines[1]);
    // The decoded key is 2 algorithm bytes, an 8-byte key id, then the key itself; the signature's
    // first 10 bytes share this layout.
    if (!pk || pk->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || pk->compare(0, 2, "Ed") != 0)
        return err(ErrKind::Decode, "the public key is not a minisign public key");

    auto sig_lines = lines_of(signature);
    if (sig_lines.size() != 4 || sig_lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        sig_lines[2].substr(0, kTrusted.size()) != kTrusted)
        return err(ErrKind::Decode, "the signature is not a minisign signature");
    auto sig = base64_decode(sig_lines[1]);
    auto global = base64_decode(sig_lines[3]);
    if (!sig || sig->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return err(ErrKind::Decode, "the signature is not a minisign signature");
    // Only the prehashed form: the legacy form signs the data itself and is refused.
    if (sig->compare(0, 2, "ED") != 0) return err(ErrKind::Refused, "the signature uses an unsupported algorithm");
    if (std::memcmp(sig->data() + 2, pk->data() + 2, 8) != 0)
        return err(ErrKind::Refused, "the signature was made with another key");

    const auto* key = reinterpret_cast<const unsigned char*>(pk->data() + 10);
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // The prehashed form signs a crypto_generichash (BLAKE2b) digest of the data at its maximum
    // length rather than the data itself.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data() + 10), hash, sizeof hash, key) != 0)
        return err(ErrKind::Refused, "the signature does not match the data");

    // The global signature covers the signature bytes followed by the trusted comment's text after
    // its prefix, so a changed comment fails here.
    std::string trusted(sig->data() + 10, crypto_sign_BYTES);
    trusted += sig_lines[2].substr(kTrusted.size());
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                    reinterpret_cast<const unsigned char*>(trusted.data()), trusted.size(), key) != 0)
        return err(ErrKind::Refused, "the trusted comment's signature does not match");
    return {};
}

}  // namespace pw::platform
