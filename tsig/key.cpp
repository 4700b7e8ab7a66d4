/*
 * Turns the text of a TSIG key's name, algorithm and secret into a Key, and makes new secrets in
 * the same base64 form. MakeKey checks the three parts in turn, through AlgorithmFromText and
 * DecodeBase64, and stops at the first that fails. AlgorithmText is the one table of algorithm
 * names: parsing compares against it and AlgorithmName builds the wire name from it.
 * GenerateSecret takes its size from MacLength and its text from EncodeBase64.
 */
#include "tsig/key.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace corvane::tsig {

namespace {

constexpr std::size_t kPreviewCharacters = 4;

}  // namespace

std::optional<Algorithm> AlgorithmFromText(std::string_view text) {
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    // An algorithm added to the enum must be added to this list too, or its text is never
    // recognised.
    for (const Algorithm algorithm :
         {Algorithm::HmacSha1, Algorithm::HmacSha256, Algorithm::HmacSha512}) {
        if (records::EqualIgnoringAsciiCase(text, AlgorithmText(algorithm))) return algorithm;
    }
    return std::nullopt;
}

std::string_view AlgorithmText(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::HmacSha1:
            return "hmac-sha1";
        case Algorithm::HmacSha256:
            return "hmac-sha256";
        case Algorithm::HmacSha512:
            return "hmac-sha512";
    }
    return "hmac-sha256";
}

records::Name AlgorithmName(Algorithm algorithm) {
    std::string problem;
    // Dereferenced without a test because the texts AlgorithmText returns are fixed, short, valid
    // names.
    return *records::Name::FromDotted(AlgorithmText(algorithm), problem);
}

std::size_t MacLength(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::HmacSha1:
            return 20;
        case Algorithm::HmacSha256:
            return 32;
        case Algorithm::HmacSha512:
            return 64;
    }
    return 32;
}

std::optional<Key> MakeKey(std::string_view name, std::string_view algorithm,
                           std::string_view secretBase64, std::string& problem) {
    std::string nameProblem;
    auto keyName = records::Name::FromDotted(name, nameProblem);
    if (!keyName) {
        problem = "its name: " + nameProblem;
        return std::nullopt;
    }
    const auto known = AlgorithmFromText(algorithm);
    if (!known) {
        problem = "its algorithm '" + std::string(algorithm) +
                  "' is none of hmac-sha1, hmac-sha256 and hmac-sha512";
        return std::nullopt;
    }
    auto secret = DecodeBase64(secretBase64);
    // Empty text decodes without error to no bytes, so emptiness needs its own test here.
    if (!secret || secret->empty()) {
        problem = "its secret is not base64 text, or is empty";
        return std::nullopt;
    }
    return Key{std::move(*keyName), *known, std::move(*secret)};
}

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    std::string compact;
    for (const char c : text) {
        // Blanks go first so that the length test below counts only base64 characters and padding.
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') compact += c;
    }
    if (compact.size() % 4 != 0) return std::nullopt;
    // Four characters give at most three bytes; the 3 extra keep the buffer from being empty.
    // Eight characters reserve 9 bytes, and the resize below cuts to what was written.
    std::vector<std::uint8_t> bytes(compact.size() / 4 * 3 + 3);
    EVP_ENCODE_CTX* context = EVP_ENCODE_CTX_new();
    if (!context) throw std::bad_alloc();
    EVP_DecodeInit(context);
    int written = 0;
    int last = 0;
    // The update call reports an error as a negative number and may return 0 on success, while the
    // final call must return 1. The final call writes after the bytes the update gave.
    const bool decoded = EVP_DecodeUpdate(context, bytes.data(), &written,
                                          reinterpret_cast<const unsigned char*>(compact.data()),
                                          static_cast<int>(compact.size())) >= 0 &&
                         EVP_DecodeFinal(context, bytes.data() + written, &last) == 1;
    EVP_ENCODE_CTX_free(context);
    if (!decoded) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(written + last));
    return bytes;
}

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
    // Each started group of three bytes takes four characters, and EVP_EncodeBlock adds a
    // terminating zero. For 20 bytes that is 28 characters plus 1; the resize drops the zero.
    std::string text((bytes.size() + 2) / 3 * 4 + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

std::string GenerateSecret(Algorithm algorithm) {
    std::vector<std::uint8_t> secret(MacLength(algorithm));
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        throw std::runtime_error("the system's random generator gave no secret");
    }
    return EncodeBase64(secret);
}

std::string SecretPreview(std::string_view secretBase64) {
    // A secret of four characters or fewer would be shown whole, so only the dots are given.
    if (secretBase64.size() <= kPreviewCharacters) return "...";
    return std::string(secretBase64.substr(0, kPreviewCharacters)) + "...";
}

}  // namespace corvane::tsig
