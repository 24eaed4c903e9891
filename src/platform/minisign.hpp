#pragma once
// Verification of minisign signatures (Ed25519 over the BLAKE2b-512 hash of the data, plus the
// global signature over the trusted comment), as made by the minisign tool.

#include "support/result.hpp"

#include <string>
#include <string_view>

namespace pw::platform {

// Decodes standard padded base64; error on any other character or a bad length.
Result<std::string> base64_decode(std::string_view text);

// `public_key`: the public-key file's text (an untrusted comment line, then the key line).
// `signature`: the signature file's text (untrusted comment, signature, trusted comment,
// global signature). Fails unless both signatures verify for `data` with that key.
Status verify_minisign(std::string_view data, std::string_view signature, std::string_view public_key);

}  // namespace pw::platform
