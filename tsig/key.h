// TSIG keys (RFC 8945): a name, an HMAC algorithm and a shared secret, kept in base64 as the
// TsigKeys table and the peers' configurations hold them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "records/name.h"

namespace corvane::tsig {

enum class Algorithm { HmacSha1, HmacSha256, HmacSha512 };

// The algorithm of a name as the table or a TSIG record writes it ("hmac-sha256", with or
// without a final dot, any letter case); none for any other.
std::optional<Algorithm> AlgorithmFromText(std::string_view text);
// "hmac-sha1", "hmac-sha256", "hmac-sha512".
std::string_view AlgorithmText(Algorithm algorithm);
// The algorithm's name as TSIG records carry it (RFC 8945 section 6).
records::Name AlgorithmName(Algorithm algorithm);
// The length of the algorithm's full MAC in bytes.
std::size_t MacLength(Algorithm algorithm);

struct Key {
    records::Name name;
    Algorithm algorithm = Algorithm::HmacSha256;
    std::vector<std::uint8_t> secret;
};

// A key from its table row: none, with the reason in `problem` (never the secret), for a name
// that is not a domain name, an unknown algorithm or a secret that is not base64 or is empty.
std::optional<Key> MakeKey(std::string_view name, std::string_view algorithm,
                           std::string_view secretBase64, std::string& problem);

// Base64 (RFC 4648 section 4) with libcrypto; decoding ignores blanks and line breaks and takes
// padding, and gives none for any other character or a length that does not decode.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);
std::string EncodeBase64(std::span<const std::uint8_t> bytes);

// A new random secret of the algorithm's MAC length, in base64 (from the system's generator).
std::string GenerateSecret(Algorithm algorithm);

// How a secret may be shown: its first four characters and an ellipsis, never the whole.
std::string SecretPreview(std::string_view secretBase64);

}  // namespace corvane::tsig
