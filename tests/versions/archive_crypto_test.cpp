/*
 * Seals archive bytes with a passphrase and opens them again, once through the whole-buffer calls
 * and once through the cipher that works on a piece at a time. A container is an 81-byte header,
 * the ciphertext and a 16-byte tag. The two helpers below drive the cipher in the order it needs:
 * header first, then the pieces front to back, then the tag. Each way must open what the other
 * seals, and a container made outside the project checks both against the same format. Changing
 * that container field by field shows which error a bad header gives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "versions/archive_crypto.hpp"

namespace folionest::versions {
namespace {

using E = EncryptedExportError;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Overwrites width bytes in place, highest byte first: 32 in width 2 writes 00 20. The string must
// already reach offset + width, since nothing is appended.
void put_be(std::string& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
}

// Pieces of these sizes in turn: every alignment to the 64-byte blocks.
constexpr std::size_t kPieces[] = {1, 63, 64, 65, 130, 4096};

// The piece-by-piece opener over a whole container: the plaintext, or why not.
std::expected<std::string, E> open_in_pieces(const std::string& bytes, std::string_view passphrase) {
    auto reading = open_sealed_archive_header(std::string_view(bytes).substr(0, kEncryptedHeaderSize), bytes.size(),
                                              passphrase);
    if (!reading) return std::unexpected(reading.error());
    std::string body = bytes.substr(kEncryptedHeaderSize, reading->sealedBytes - kSealedTagBytes);
    auto* data = reinterpret_cast<unsigned char*>(body.data());
    // at counts the bytes done and i the pieces; min cuts the last piece to what is left. For 5000
    // bytes one round of sizes covers 4419, the next five sizes bring it to 4742, and the last
    // piece is 258 instead of 4096.
    for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
        const std::size_t n = std::min(kPieces[i % std::size(kPieces)], body.size() - at);
        reading->cipher.open_in_place(data + at, n);
        at += n;
    }
    const auto* tag = reinterpret_cast<const unsigned char*>(bytes.data() + bytes.size() - kSealedTagBytes);
    // The tag can be compared only after the last piece. Until then body is unverified plaintext,
    // so it is returned only once the tag holds.
    if (!reading->cipher.tag_holds(tag)) return std::unexpected(E::DecryptFailed);
    return body;
}

std::string seal_in_pieces(const std::string& plain, std::string_view passphrase) {
    auto writing = start_sealed_archive(passphrase);
    EXPECT_TRUE(writing);
    if (!writing) return {};
    std::string body = plain;
    auto* data = reinterpret_cast<unsigned char*>(body.data());
    for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
        const std::size_t n = std::min(kPieces[i % std::size(kPieces)], body.size() - at);
        writing->cipher.seal_in_place(data + at, n);
        at += n;
    }
    const auto tag = writing->cipher.tag();
    std::string out = writing->header + body + std::string(reinterpret_cast<const char*>(tag.data()), tag.size());
    // start_sealed_archive is given no size, so the header's eight length bytes are filled in
    // here, after the pieces are sealed.
    out.replace(kSealedLengthOffset, 8, sealed_length_field(plain.size()));
    return out;
}

// Sealed outside the project (python3-argon2 and python3-nacl): 64 KiB,
// 2 passes, 4 lanes, passphrase "correct horse".
constexpr std::string_view kFourLaneFixture =
    "464f4c494f4e4553542d454e4300010101001000180000000000000022000000400000000200000004000102030405060708090a0b0c0d"
    "0e0f202122232425262728292a2b2c2d2e2f303132333435363731c278edcaaafa59d18557d86d90b38af44afc3ce39dd51ea6b4c212"
    "c12cd2f41953";

TEST(ArchiveCrypto, HeaderBytesAndRoundTrip) {
    const std::string plain = "archive bytes \x01\x02";
    auto sealed = encrypt_book_archive(plain, "secret");
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), 81 + plain.size() + 16);
    EXPECT_EQ(sealed->substr(0, 14), std::string("FOLIONEST-ENC\0", 14));
    EXPECT_EQ(plain.size(), 16u);
    // Version, kdf and cipher are 1 each, then come salt length 16 and nonce length 24 in two
    // bytes each, then the sealed length in eight: 0x20 is 32, the 16 plaintext bytes plus the
    // tag.
    EXPECT_EQ(sealed->substr(14, 15), std::string("\x01\x01\x01\x00\x10\x00\x18\x00\x00\x00\x00\x00\x00\x00\x20", 15));
    // Memory is 0x10000 KiB, which is 64 MiB, then 3 passes and 1 lane, four bytes each.
    EXPECT_EQ(sealed->substr(29, 12), std::string("\x00\x01\x00\x00\x00\x00\x00\x03\x00\x00\x00\x01", 12));
    EXPECT_TRUE(is_encrypted_book_archive(*sealed));
    EXPECT_EQ(decrypt_book_archive(*sealed, "secret").value(), plain);
    EXPECT_EQ(decrypt_book_archive(*sealed, " secret").error(), E::DecryptFailed);

    // Fresh salt and nonce every time; an empty plaintext and passphrase work too.
    auto again = encrypt_book_archive(plain, "secret");
    ASSERT_TRUE(again);
    EXPECT_NE(again->substr(41, 40), sealed->substr(41, 40));
    auto empty = encrypt_book_archive("", "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 97u);
    EXPECT_EQ(decrypt_book_archive(*empty, "").value(), "");

    // Any flipped bit in salt, nonce, ciphertext or tag.
    for (std::size_t offset : {41UL, 57UL, 81UL, sealed->size() - 1}) {
        // The offsets are the first byte of salt, nonce and ciphertext and the last byte of the
        // tag. Their UL suffix gives the list one element type, without which the loop could not
        // deduce it.
        std::string damaged = *sealed;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x01);
        EXPECT_EQ(decrypt_book_archive(damaged, "secret").error(), E::DecryptFailed) << offset;
    }
}

TEST(ArchiveCrypto, OpensAFourLaneContainerMadeElsewhere) {
    // The key has to be derived with the costs in the header, not with those new containers get:
    // this one has four lanes, while encrypt_book_archive writes one.
    EXPECT_EQ(decrypt_book_archive(from_hex(kFourLaneFixture), "correct horse").value(), "Folionest fixture\n");
    EXPECT_EQ(decrypt_book_archive(from_hex(kFourLaneFixture), "correct horse ").error(), E::DecryptFailed);
}

// The archive is sealed and opened a piece at a time: what comes out is
// what libsodium's whole-buffer functions make and open.
TEST(ArchiveCrypto, PiecesSealAndOpenAsTheWholeBufferDoes) {
    std::mt19937 random(7);
    std::string plain(5000, '\0');
    for (char& c : plain) c = static_cast<char>(random());
    const std::string sealed = seal_in_pieces(plain, "secret");
    ASSERT_EQ(sealed.size(), kEncryptedHeaderSize + plain.size() + kSealedTagBytes);
    EXPECT_EQ(decrypt_book_archive(sealed, "secret").value(), plain);
    EXPECT_EQ(open_in_pieces(sealed, "secret").value(), plain);
    auto whole = encrypt_book_archive(plain, "secret");
    ASSERT_TRUE(whole);
    EXPECT_EQ(open_in_pieces(*whole, "secret").value(), plain);
    for (std::size_t offset : {81UL + 2500, whole->size() - 1}) {
        std::string damaged = *whole;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0x01);
        EXPECT_EQ(open_in_pieces(damaged, "secret").error(), E::DecryptFailed) << offset;
    }
    EXPECT_EQ(open_in_pieces(from_hex(kFourLaneFixture), "correct horse").value(), "Folionest fixture\n");
}

TEST(ArchiveCrypto, HeaderRefusals) {
    // A small valid container to break one field at a time (costs kept low).
    const std::string good = from_hex(kFourLaneFixture);
    struct Case {
        const char* name;
        std::function<void(std::string&)> edit;
        E expected;
    };
    // The length field must agree with the container's size. UINT64_MAX - 10 plus the 81 header
    // bytes would wrap round to 70, and that is refused as well. Argon2 needs 8 KiB per lane: 16
    // with 4 lanes is too little, 32 is just enough, and 7 fails even with one lane. In the last
    // case 81 + 15 = 96 agrees with the size, but 15 bytes cannot hold a 16-byte tag, so it counts
    // as a failed decryption.
    const std::vector<Case> cases = {
        {"40 bytes", [](std::string& b) { b.resize(40); }, E::InvalidHeader},
        {"magic", [](std::string& b) { b[0] = 'X'; }, E::InvalidHeader},
        {"version", [](std::string& b) { b[14] = 2; }, E::UnsupportedVersion},
        {"kdf", [](std::string& b) { b[15] = 2; }, E::UnsupportedKdf},
        {"cipher", [](std::string& b) { b[16] = 2; }, E::UnsupportedCipher},
        {"salt 32", [](std::string& b) { put_be(b, 17, 32, 2); }, E::InvalidParameters},
        {"nonce 12", [](std::string& b) { put_be(b, 19, 12, 2); }, E::InvalidParameters},
        {"byte appended", [](std::string& b) { b.push_back('x'); }, E::InvalidHeader},
        {"byte removed", [](std::string& b) { b.pop_back(); }, E::InvalidHeader},
        {"length overflows", [](std::string& b) { put_be(b, 21, UINT64_MAX - 10, 8); }, E::InvalidHeader},
        {"lanes 0", [](std::string& b) { put_be(b, 37, 0, 4); }, E::InvalidParameters},
        {"lanes 2^24", [](std::string& b) { put_be(b, 37, 16777216, 4); }, E::InvalidParameters},
        {"iterations 0", [](std::string& b) { put_be(b, 33, 0, 4); }, E::InvalidParameters},
        {"memory 7", [](std::string& b) { put_be(b, 29, 7, 4); put_be(b, 37, 1, 4); }, E::InvalidParameters},
        {"memory 16, lanes 4", [](std::string& b) { put_be(b, 29, 16, 4); }, E::InvalidParameters},
        // Within range, so derived: the key is wrong, the tag fails.
        {"memory 32, lanes 4", [](std::string& b) { put_be(b, 29, 32, 4); }, E::DecryptFailed},
        {"memory above 1 GiB", [](std::string& b) { put_be(b, 29, 1024 * 1024 + 1, 4); }, E::InvalidParameters},
        {"17 passes", [](std::string& b) { put_be(b, 33, 17, 4); }, E::InvalidParameters},
        {"n = 15", [](std::string& b) { b.resize(96); put_be(b, 21, 15, 8); }, E::DecryptFailed},
    };
    for (const Case& c : cases) {
        std::string bytes = good;
        c.edit(bytes);
        auto opened = decrypt_book_archive(bytes, "correct horse");
        ASSERT_FALSE(opened) << c.name;
        EXPECT_EQ(opened.error(), c.expected) << c.name;
        auto in_pieces = open_in_pieces(bytes, "correct horse");
        ASSERT_FALSE(in_pieces) << c.name;
        EXPECT_EQ(in_pieces.error(), c.expected) << c.name;
    }
    EXPECT_EQ(book_archive_error_text(E::InvalidParameters), "Invalid encrypted export parameters.");
    // The magic is 14 bytes with its closing zero byte, so these 13 are not enough.
    EXPECT_FALSE(is_encrypted_book_archive(std::string("FOLIONEST-ENC", 13)));
}

}  // namespace
}  // namespace folionest::versions
