/*
 * Draws randomness from getrandom and shapes it into row ids and league tokens, hashes tokens with
 * SHA-256, and compares digests without stopping early.
 */
#include "site/store/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "site/store/site_store.h"

namespace pistaro::site::detail {

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // getrandom may return fewer bytes than asked for or be interrupted by a signal; the loop goes
    // on until count bytes are filled.
    const ssize_t got = getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw StoreError(std::string("random source failed: ") + std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

std::int64_t random_id() {
  for (;;) {
    const std::string bytes = random_bytes(8);
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    // 53 bits: ids reach the pages as JSON numbers, which a browser reads as doubles.
    value &= 0x001f'ffff'ffff'ffffULL;
    // Zero is drawn again, so an id is never 0.
    if (value != 0) return static_cast<std::int64_t>(value);
  }
}

std::string random_token() {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const std::string bytes = random_bytes(32);
  std::string out;
  out.reserve(43);
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    // Bytes enter eight bits at a time and leave six at a time: 256 bits give 42 characters and 4
    // leftover bits.
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out.push_back(ALPHABET[(bits >> held) & 0x3f]);
    }
  }
  // The 4 leftover bits get two zero bits on the right to form the 43rd character.
  if (held > 0) out.push_back(ALPHABET[(bits << (6 - held)) & 0x3f]);
  return out;
}

std::string sha256(std::string_view bytes) {
  std::string digest(32, '\0');
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(digest.data()),
                 &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw StoreError("SHA-256 failed");
  }
  return digest;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Both sides here are digests of one fixed length, so the length says nothing secret.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pistaro::site::detail
