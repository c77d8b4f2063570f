/*
 * Seals a book archive under a passphrase and opens it again. A container is a plain header with
 * the Argon2id costs, salt and nonce, then XChaCha20-Poly1305 ciphertext ending in a 16-byte tag.
 * encrypt_book_archive and decrypt_book_archive work on whole buffers, while start_sealed_archive
 * and open_sealed_archive_header hand out an ArchiveCipher that handles the same format piece by
 * piece. Both ways share derive_key, append_sealed_header and read_sealed_header, so a layout
 * change must reach the writer and the reader together.
 */
#include "versions/archive_crypto.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

namespace folionest::versions {

namespace {

// The header records the salt and nonce sizes, and read_sealed_header refuses any others, so
// changing these makes existing containers unreadable.
constexpr std::uint16_t kSaltBytes = 16;
constexpr std::uint16_t kNonceBytes = 24;
constexpr std::uint64_t kTagBytes = 16;
// Costs for new containers: 64 MiB, 3 passes, 1 lane. Reading uses the costs stored in the header,
// so these can change without shutting out older containers, provided they stay within the read
// limits.
constexpr std::uint32_t kWrittenMemoryKiB = 65536;
constexpr std::uint32_t kWrittenIterations = 3;
constexpr std::uint32_t kWrittenLanes = 1;
// 2^24 - 1, the most lanes Argon2 accepts.
constexpr std::uint32_t kMaxLanes = 16777215;
constexpr std::uint32_t kMaxDeriveThreads = 4;

using Key = std::array<unsigned char, 32>;

// Zeroes the key on every way out of a scope.
struct KeyWiper {
    // Declare the wiper after its key: locals are destroyed in reverse order, so the key is still
    // alive when it is wiped. sodium_memzero is used because a plain memset before the end of a
    // lifetime may be optimised away.
    Key& key;
    ~KeyWiper() { sodium_memzero(key.data(), key.size()); }
};

// Most significant byte first: the bytes 00 10 read as 16. The caller must make sure offset +
// width lies inside bytes, and a width above 8 would push the top bytes out.
std::uint64_t read_be(std::string_view bytes, std::size_t offset, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

// The inverse of read_be: 16 at width 2 gives 00 10. The loop tests i before lowering it, so the
// unsigned index ends cleanly at 0.
void append_be(std::string& out, std::uint64_t value, std::size_t width) {
    for (std::size_t i = width; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool fill_random(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
        // retries and continues from done. Any other error fails the call, and the buffer must not
        // be used.
        const ssize_t n = ::getrandom(out + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool derive_key(Key& key, std::string_view passphrase, const unsigned char* salt, std::uint32_t memory,
                std::uint32_t iterations, std::uint32_t lanes) {
    // Each lane may run on its own thread; a few threads keep the derivation
    // quick without starting one per lane of a many-lane header.
    const std::uint32_t threads =
        std::clamp<std::uint32_t>(std::min(lanes, std::max(1U, std::thread::hardware_concurrency())), 1,
                                  kMaxDeriveThreads);
    // The lane count changes the derived key but the thread count does not, so the same container
    // opens on machines with different core counts. With 8 lanes on 16 cores, 4 threads run;
    // hardware_concurrency may report 0, which counts as 1.
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<std::uint32_t>(key.size());
    static unsigned char empty = 0;
    // An empty passphrase points at a real byte with length 0 and derives a key like any other.
    ctx.pwd = passphrase.empty() ? &empty
                                 : reinterpret_cast<std::uint8_t*>(const_cast<char*>(passphrase.data()));
    ctx.pwdlen = static_cast<std::uint32_t>(passphrase.size());
    ctx.salt = const_cast<unsigned char*>(salt);
    ctx.saltlen = kSaltBytes;
    ctx.t_cost = iterations;
    ctx.m_cost = memory;
    ctx.lanes = lanes;
    ctx.threads = std::min(threads, lanes);
    ctx.version = ARGON2_VERSION_13;
    // The default flags leave the password buffer unwiped. That matters because the const_cast
    // above exposes the caller's read-only passphrase.
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    // The length stored above was cut to 32 bits, so a longer passphrase is refused here, before a
    // key could be derived from the wrong length.
    if (passphrase.size() > ARGON2_MAX_PWD_LENGTH) return false;
    return argon2_ctx(&ctx, Argon2_id) == ARGON2_OK;
}

bool ensure_sodium() {
    // The static runs sodium_init once, even with several threads, and keeps the outcome for later
    // calls.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The header before the sealed bytes, `sealed` long.
void append_sealed_header(std::string& out, std::uint64_t sealed, const unsigned char* salt, const unsigned char* nonce) {
    out.append(kEncryptedExportMagic);
    // Version, KDF and cipher, in that order; read_sealed_header expects them at offsets 14, 15
    // and 16 and accepts only 1 for each.
    out.push_back(1);
    out.push_back(1);
    out.push_back(1);
    // The numbers are big-endian: the two sizes at 17 and 19, the sealed length at 21, the costs
    // at 29, 33 and 37. The salt then starts at 41 and the nonce at 57.
    append_be(out, kSaltBytes, 2);
    append_be(out, kNonceBytes, 2);
    append_be(out, sealed, 8);
    append_be(out, kWrittenMemoryKiB, 4);
    append_be(out, kWrittenIterations, 4);
    append_be(out, kWrittenLanes, 4);
    out.append(reinterpret_cast<const char*>(salt), kSaltBytes);
    out.append(reinterpret_cast<const char*>(nonce), kNonceBytes);
}

}  // namespace

std::string book_archive_error_text(EncryptedExportError error) {
    switch (error) {
        case EncryptedExportError::InvalidHeader: return "Invalid encrypted export header.";
        case EncryptedExportError::UnsupportedVersion: return "Unsupported encrypted export version.";
        case EncryptedExportError::UnsupportedKdf: return "Unsupported encrypted export KDF.";
        case EncryptedExportError::UnsupportedCipher: return "Unsupported encrypted export cipher.";
        case EncryptedExportError::InvalidParameters: return "Invalid encrypted export parameters.";
        case EncryptedExportError::EncryptFailed: return "Could not encrypt export.";
        case EncryptedExportError::DecryptFailed: return "Could not decrypt export.";
    }
    // Reached only by a value outside the enumerators, which a cast could produce.
    return "Could not decrypt export.";
}

bool is_encrypted_book_archive(std::string_view bytes) {
    // Looks at the magic alone, so a true result does not mean that the rest of the header is
    // valid.
    return bytes.size() >= kEncryptedExportMagic.size() && bytes.starts_with(kEncryptedExportMagic);
}

std::expected<std::string, EncryptedExportError> encrypt_book_archive(std::string_view plaintext,
                                                                      std::string_view passphrase) {
    // Salt and nonce are drawn anew for each container, so the same text and passphrase give
    // different bytes each time. Reusing a nonce under one key would break the cipher.
    std::array<unsigned char, kSaltBytes> salt{};
    std::array<unsigned char, kNonceBytes> nonce{};
    if (!fill_random(salt.data(), salt.size()) || !fill_random(nonce.data(), nonce.size()))
        return std::unexpected(EncryptedExportError::EncryptFailed);

    Key key{};
    KeyWiper wipe{key};
    if (!derive_key(key, passphrase, salt.data(), kWrittenMemoryKiB, kWrittenIterations, kWrittenLanes))
        return std::unexpected(EncryptedExportError::InvalidParameters);
    if (plaintext.size() >= kSealedPlaintextLimit || !ensure_sodium())
        return std::unexpected(EncryptedExportError::EncryptFailed);

    // The sealed length includes the tag: 100 bytes of plaintext make 116 sealed bytes.
    const std::uint64_t sealed = plaintext.size() + kTagBytes;
    std::string out;
    out.reserve(kEncryptedHeaderSize + sealed);
    append_sealed_header(out, sealed, salt.data(), nonce.data());
    // The string must have its full size before the cipher writes through a raw pointer; reserve
    // alone would not make those bytes part of it.
    out.resize(kEncryptedHeaderSize + sealed);

    unsigned long long written = 0;
    auto* target = reinterpret_cast<unsigned char*>(out.data() + kEncryptedHeaderSize);
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(target, &written,
                                                   reinterpret_cast<const unsigned char*>(plaintext.data()),
                                                   plaintext.size(), nullptr, 0, nullptr, nonce.data(),
                                                   key.data()) != 0 ||
        written != sealed)
        return std::unexpected(EncryptedExportError::EncryptFailed);
    return out;
}

namespace {

struct SealedHeader {
    std::uint64_t sealed = 0;
    std::uint32_t memory = 0;
    std::uint32_t iterations = 0;
    std::uint32_t lanes = 0;
};

// The header's fields, checked against a container of `size` bytes.
std::expected<SealedHeader, EncryptedExportError> read_sealed_header(std::string_view container, std::uint64_t size) {
    // 41 bytes reach the end of the lanes field, so the fixed reads below stay inside the buffer.
    // Salt and nonce lie beyond that and are covered by the size comparison below or by the
    // caller.
    if (container.size() < 41 || !container.starts_with(kEncryptedExportMagic))
        return std::unexpected(EncryptedExportError::InvalidHeader);
    if (container[14] != 1) return std::unexpected(EncryptedExportError::UnsupportedVersion);
    if (container[15] != 1) return std::unexpected(EncryptedExportError::UnsupportedKdf);
    if (container[16] != 1) return std::unexpected(EncryptedExportError::UnsupportedCipher);
    if (read_be(container, 17, 2) != kSaltBytes || read_be(container, 19, 2) != kNonceBytes)
        return std::unexpected(EncryptedExportError::InvalidParameters);
    SealedHeader header;
    header.sealed = read_be(container, kSealedLengthOffset, 8);
    // The first test keeps the sum from wrapping around. The second demands an exact fit, so both
    // a truncated container and one with extra bytes at the end are refused.
    if (header.sealed > UINT64_MAX - kEncryptedHeaderSize || kEncryptedHeaderSize + header.sealed != size)
        return std::unexpected(EncryptedExportError::InvalidHeader);
    header.memory = static_cast<std::uint32_t>(read_be(container, 29, 4));
    header.iterations = static_cast<std::uint32_t>(read_be(container, 33, 4));
    header.lanes = static_cast<std::uint32_t>(read_be(container, 37, 4));
    // Argon2 needs at least 8 KiB per lane: 4 lanes with 16 KiB are refused, since 16 is below 32.
    if (header.lanes < 1 || header.lanes > kMaxLanes || header.iterations < 1 || header.memory < 8 ||
        static_cast<std::uint64_t>(header.memory) < 8ULL * header.lanes)
        return std::unexpected(EncryptedExportError::InvalidParameters);
    // The header is read before anything proves it genuine, so these ceilings bound the memory and
    // passes it can ask for before derive_key spends them.
    if (header.memory > kMaxReadMemoryKiB || header.iterations > kMaxReadIterations)
        return std::unexpected(EncryptedExportError::InvalidParameters);
    return header;
}

}  // namespace

std::expected<std::string, EncryptedExportError> decrypt_book_archive(std::string_view container,
                                                                      std::string_view passphrase) {
    auto header = read_sealed_header(container, container.size());
    if (!header) return std::unexpected(header.error());
    const std::uint64_t sealed = header->sealed;
    const std::uint32_t memory = header->memory, iterations = header->iterations, lanes = header->lanes;

    // A container shorter than the header has already failed the exact size check, so both offsets
    // lie inside it.
    const auto* salt = reinterpret_cast<const unsigned char*>(container.data() + 41);
    const auto* nonce = reinterpret_cast<const unsigned char*>(container.data() + 57);
    Key key{};
    KeyWiper wipe{key};
    if (!derive_key(key, passphrase, salt, memory, iterations, lanes))
        return std::unexpected(EncryptedExportError::InvalidParameters);
    // The first test must precede the subtraction, which would wrap around for fewer than 16
    // sealed bytes. Exactly 16 is valid and stands for an empty plaintext.
    if (sealed < kTagBytes || sealed - kTagBytes >= kSealedPlaintextLimit || !ensure_sodium())
        return std::unexpected(EncryptedExportError::DecryptFailed);

    std::string plain(sealed - kTagBytes, '\0');
    unsigned long long opened = 0;
    // libsodium checks the tag before it writes any plaintext out.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr,
            reinterpret_cast<const unsigned char*>(container.data() + kEncryptedHeaderSize), sealed, nullptr, 0,
            nonce, key.data()) != 0) {
        sodium_memzero(plain.data(), plain.size());
        // A wrong passphrase and damaged data end here alike, as both merely make the tag fail.
        return std::unexpected(EncryptedExportError::DecryptFailed);
    }
    plain.resize(opened);
    return plain;
}

// The IETF construction libsodium's whole-buffer functions use, a piece at a
// time: HChaCha20 makes the subkey from the first 16 nonce bytes, ChaCha20
// block 0 keys Poly1305, the bytes are XORed from block 1 on, and the tag
// covers the sealed bytes, their padding to 16 and both lengths.
void ArchiveCipher::start(const unsigned char* key, const unsigned char* nonce) {
    crypto_core_hchacha20(subkey_.data(), nonce, key, nullptr);
    // The 12-byte ChaCha20 nonce is 4 zero bytes followed by the last 8 of the 24-byte nonce.
    nonce_.fill(0);
    std::copy(nonce + 16, nonce + kNonceBytes, nonce_.begin() + 4);
    std::array<unsigned char, 64> block0{};
    crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce_.data(), subkey_.data());
    crypto_onetimeauth_poly1305_init(&mac_, block0.data());
    sodium_memzero(block0.data(), block0.size());
    // Marks the keystream block as used up, so the first xor_stream call makes a fresh one. Block
    // 0 went to the Poly1305 key, hence the counter starts at 1.
    block_used_ = block_.size();
    counter_ = 1;
    length_ = 0;
}

ArchiveCipher::ArchiveCipher(ArchiveCipher&& other) noexcept
    : subkey_(other.subkey_), nonce_(other.nonce_), block_(other.block_), block_used_(other.block_used_),
      counter_(other.counter_), length_(other.length_), mac_(other.mac_) {
    // The members are arrays, so moving them copies the bytes, and the key material would stay
    // behind in the source. The source cannot be used again until start is called on it.
    sodium_memzero(other.subkey_.data(), other.subkey_.size());
    sodium_memzero(other.block_.data(), other.block_.size());
    sodium_memzero(&other.mac_, sizeof other.mac_);
}

ArchiveCipher::~ArchiveCipher() {
    sodium_memzero(subkey_.data(), subkey_.size());
    sodium_memzero(block_.data(), block_.size());
    sodium_memzero(&mac_, sizeof mac_);
}

// Gives the same bytes however the data is split, by keeping the unused tail of a keystream block
// in block_. From a fresh start, 100 bytes take 64 from block 1 and 36 from block 2; a following
// call with 40 bytes takes the 28 left over and then 12 from block 3.
void ArchiveCipher::xor_stream(unsigned char* data, std::size_t size) {
    length_ += size;
    while (size > 0 && block_used_ < block_.size()) {
        *data++ ^= block_[block_used_++];
        --size;
    }
    const std::size_t whole = size - size % 64;
    if (whole > 0) {
        // Whole blocks are XORed directly in the caller's buffer. This is right only because the
        // loop above has used up the kept block whenever bytes remain.
        crypto_stream_chacha20_ietf_xor_ic(data, data, whole, nonce_.data(), counter_, subkey_.data());
        counter_ += static_cast<std::uint32_t>(whole / 64);
        data += whole;
        size -= whole;
    }
    if (size > 0) {
        // XOR over zeros yields the bare keystream, which is kept so that the next call can go on
        // in the middle of the block.
        block_.fill(0);
        crypto_stream_chacha20_ietf_xor_ic(block_.data(), block_.data(), block_.size(), nonce_.data(), counter_,
                                           subkey_.data());
        ++counter_;
        block_used_ = 0;
        while (size > 0) {
            *data++ ^= block_[block_used_++];
            --size;
        }
    }
}

void ArchiveCipher::seal_in_place(unsigned char* data, std::size_t size) {
    // The tag covers the sealed bytes, so they are encrypted first and then fed to the MAC;
    // open_in_place has to do the reverse.
    xor_stream(data, size);
    crypto_onetimeauth_poly1305_update(&mac_, data, size);
}

void ArchiveCipher::open_in_place(unsigned char* data, std::size_t size) {
    // The MAC must see the bytes while they are still sealed. They come out decrypted before the
    // tag can be checked, so the caller must not rely on them until tag_holds has returned true
    // for the whole stream.
    crypto_onetimeauth_poly1305_update(&mac_, data, size);
    xor_stream(data, size);
}

std::array<unsigned char, kSealedTagBytes> ArchiveCipher::tag() {
    static const unsigned char zeros[16] = {};
    // Pads to a multiple of 16: a length of 20 adds 12 zeros, and one of 32 adds none, thanks to
    // the outer remainder.
    crypto_onetimeauth_poly1305_update(&mac_, zeros, (16 - length_ % 16) % 16);
    unsigned char lengths[16] = {};  // no associated data, then the sealed length
    // Unlike the header's numbers, this length is little-endian, as the construction requires.
    for (std::size_t i = 0; i < 8; ++i) lengths[8 + i] = static_cast<unsigned char>(length_ >> (8 * i));
    crypto_onetimeauth_poly1305_update(&mac_, lengths, sizeof lengths);
    std::array<unsigned char, kSealedTagBytes> out{};
    // This ends the MAC, so call tag or tag_holds once, after the last piece, and not both.
    crypto_onetimeauth_poly1305_final(&mac_, out.data());
    return out;
}

bool ArchiveCipher::tag_holds(const unsigned char* expected) {
    const auto made = tag();
    // Compares 16 bytes in constant time, so the duration does not show how many of them match.
    return crypto_verify_16(made.data(), expected) == 0;
}

std::expected<SealedArchiveReading, EncryptedExportError> open_sealed_archive_header(std::string_view header,
                                                                                   std::uint64_t container_size,
                                                                                   std::string_view passphrase) {
    // read_sealed_header measures the fit by container_size, not by this buffer, so the buffer
    // itself must be checked to hold the salt and nonce.
    if (header.size() < kEncryptedHeaderSize) return std::unexpected(EncryptedExportError::InvalidHeader);
    auto fields = read_sealed_header(header, container_size);
    if (!fields) return std::unexpected(fields.error());
    const auto* salt = reinterpret_cast<const unsigned char*>(header.data() + 41);
    const auto* nonce = reinterpret_cast<const unsigned char*>(header.data() + 57);
    Key key{};
    KeyWiper wipe{key};
    if (!derive_key(key, passphrase, salt, fields->memory, fields->iterations, fields->lanes))
        return std::unexpected(EncryptedExportError::InvalidParameters);
    if (fields->sealed < kTagBytes || fields->sealed - kTagBytes >= kSealedPlaintextLimit || !ensure_sodium())
        return std::unexpected(EncryptedExportError::DecryptFailed);
    SealedArchiveReading reading;
    reading.cipher.start(key.data(), nonce);
    // This count includes the 16-byte tag at the end, which must go to tag_holds and not through
    // open_in_place.
    reading.sealedBytes = fields->sealed;
    return reading;
}

std::expected<SealedArchiveWriting, EncryptedExportError> start_sealed_archive(std::string_view passphrase) {
    std::array<unsigned char, kSaltBytes> salt{};
    std::array<unsigned char, kNonceBytes> nonce{};
    if (!ensure_sodium() || !fill_random(salt.data(), salt.size()) || !fill_random(nonce.data(), nonce.size()))
        return std::unexpected(EncryptedExportError::EncryptFailed);
    Key key{};
    KeyWiper wipe{key};
    if (!derive_key(key, passphrase, salt.data(), kWrittenMemoryKiB, kWrittenIterations, kWrittenLanes))
        return std::unexpected(EncryptedExportError::InvalidParameters);
    SealedArchiveWriting writing;
    std::string& out = writing.header;
    // With a length of 0, read_sealed_header refuses any container that has bytes after the
    // header, so an output left unfinished does not open.
    append_sealed_header(out, 0, salt.data(), nonce.data());  // the length is written once the stream ends
    // The cipher keeps a subkey derived from the key, so the key itself can be wiped on return.
    writing.cipher.start(key.data(), nonce.data());
    return writing;
}

std::string sealed_length_field(std::uint64_t plaintext_bytes) {
    std::string out;
    // Takes the plaintext size and adds the tag: 100 gives 116, stored as seven zero bytes and
    // 0x74. These 8 bytes replace the zero length that start_sealed_archive wrote.
    append_be(out, plaintext_bytes + kTagBytes, 8);
    return out;
}

}  // namespace folionest::versions
