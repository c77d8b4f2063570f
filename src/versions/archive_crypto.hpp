#pragma once
// The passphrase-sealed form of a book archive: an 81-byte header (Argon2id
// costs, salt, nonce) followed by the XChaCha20-Poly1305 sealed archive.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <sodium.h>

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

inline constexpr std::size_t kSealedTagBytes = 16;
// Where the header keeps the sealed length (8 bytes, big-endian).
inline constexpr std::size_t kSealedLengthOffset = 21;

// The same sealing a piece at a time, so an archive of any size is sealed or
// opened without holding it: XChaCha20 over the bytes as they pass, Poly1305
// over the sealed bytes, the tag at the end. What it gives is byte for byte
// what the whole-buffer functions above give.
class ArchiveCipher {
public:
    ArchiveCipher() = default;
    ArchiveCipher(ArchiveCipher&& other) noexcept;
    ArchiveCipher& operator=(ArchiveCipher&&) = delete;
    ~ArchiveCipher();

    // Any sizes, one piece after another.
    void seal_in_place(unsigned char* data, std::size_t size);
    void open_in_place(unsigned char* data, std::size_t size);
    // After the last piece: the tag of everything sealed, or whether the one
    // read from the archive matches everything opened.
    std::array<unsigned char, kSealedTagBytes> tag();
    bool tag_holds(const unsigned char* tag);

    // Set up by the two functions below.
    void start(const unsigned char* key, const unsigned char* nonce);
    // The same state, for a second pass over the same archive without
    // deriving its key again.
    ArchiveCipher copy() const { return ArchiveCipher(*this); }

private:
    ArchiveCipher(const ArchiveCipher& other) = default;
    void xor_stream(unsigned char* data, std::size_t size);

    std::array<unsigned char, 32> subkey_{};
    std::array<unsigned char, 12> nonce_{};
    std::array<unsigned char, 64> block_{};  // the keystream block under way
    std::size_t block_used_ = 64;
    std::uint32_t counter_ = 1;               // block 0 keys Poly1305
    std::uint64_t length_ = 0;
    crypto_onetimeauth_poly1305_state mac_{};
};

struct SealedArchiveReading {
    ArchiveCipher cipher;
    std::uint64_t sealedBytes = 0;  // what follows the header, the tag included
};
// Checks the first kEncryptedHeaderSize bytes of a container of
// `container_size` bytes and derives its key from the passphrase.
std::expected<SealedArchiveReading, EncryptedExportError> open_sealed_archive_header(std::string_view header,
                                                                                   std::uint64_t container_size,
                                                                                   std::string_view passphrase);

struct SealedArchiveWriting {
    ArchiveCipher cipher;
    // Its sealed length is 0 until the end is known: then
    // sealed_length_field goes at kSealedLengthOffset.
    std::string header;
};
std::expected<SealedArchiveWriting, EncryptedExportError> start_sealed_archive(std::string_view passphrase);
std::string sealed_length_field(std::uint64_t plaintext_bytes);

}  // namespace folionest::versions
