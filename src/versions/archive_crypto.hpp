#pragma once
// The passphrase-sealed form of a book archive: an 81-byte header (Argon2id
// costs, salt, nonce) followed by the XChaCha20-Poly1305 sealed archive.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace folionest::versions {

enum class EncryptedExportError {
    InvalidHeader,
    UnsupportedVersion,
    UnsupportedKdf,
    UnsupportedCipher,
    InvalidParameters,
    EncryptFailed,
    DecryptFailed,
};

inline constexpr std::string_view kEncryptedExportMagic{"FOLIONEST-ENC\0", 14};
inline constexpr std::size_t kEncryptedHeaderSize = 81;
// Plaintexts of this size or more cannot be sealed (2^38 - 64).
inline constexpr std::uint64_t kSealedPlaintextLimit = 274877906880ULL;
// Costs a reader accepts from a header; anything above would let a damaged
// or hostile file demand more memory or time than a desktop has.
inline constexpr std::uint32_t kMaxReadMemoryKiB = 1024U * 1024U;
inline constexpr std::uint32_t kMaxReadIterations = 16;

std::string book_archive_error_text(EncryptedExportError error);

// At least 14 bytes beginning with the magic.
bool is_encrypted_book_archive(std::string_view bytes);

std::expected<std::string, EncryptedExportError> encrypt_book_archive(std::string_view plaintext,
                                                                      std::string_view passphrase);
std::expected<std::string, EncryptedExportError> decrypt_book_archive(std::string_view container,
                                                                      std::string_view passphrase);

}  // namespace folionest::versions
