// Text cipher of the settings cells and the protocol lines.
//
//   std::string c = tarvix::EncryptText(plain, "HMwT");  // Base64 characters only
//   std::string p = tarvix::DecryptText(c, "HMwT");      // == plain
//
// Blowfish in CFB mode with 8-bit feedback; the key is the SHA-1 digest of the pass phrase, the
// initial vector the Blowfish encryption of eight zero bytes; the cipher bytes are Base64-encoded
// twice. Every text starts from the same state, so equal texts give equal cipher texts.
// Both functions return "" for "" and on any failure (including input that is not Base64 of the
// right length); they never throw. They keep one key schedule per pass phrase in each thread, so
// they are safe to call from any thread and cheap to call often.
//
// TextCipher binds the cipher to one pass phrase (one key schedule); one object must not be used
// by two threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvix {

// The pass phrase of the settings files.
inline constexpr std::string_view kSettingsPassPhrase = "HMwT";

class TextCipher {
  public:
    explicit TextCipher(std::string_view passPhrase);
    ~TextCipher();
    TextCipher(TextCipher&&) noexcept;
    TextCipher(const TextCipher&) = delete;
    TextCipher& operator=(const TextCipher&) = delete;

    // False when the cipher library refused the key; Encrypt and Decrypt then give "".
    bool Ready() const;

    std::string Encrypt(std::string_view text);
    std::string Decrypt(std::string_view cipherText);
    // Decrypt, and whether `cipherText` is exactly what Encrypt gives for the result (a cell the
    // writer made), found without enciphering again: the cipher is a bijection, so only the
    // two Base64 layers and an empty result can differ.
    std::string Decrypt(std::string_view cipherText, bool& exact);

  private:
    // The exactness is looked for only when asked: a protocol line does not need it.
    std::string Decipher(std::string_view cipherText, bool* exact);

    struct State;
    std::unique_ptr<State> state_;
};

std::string EncryptText(std::string_view text, std::string_view passPhrase);
// Length of EncryptText's result for a text of `plainBytes` bytes (the cipher keeps the length;
// each Base64 pass makes 4 of every 3 bytes, the last group padded).
std::size_t EncipheredLength(std::size_t plainBytes);
std::string DecryptText(std::string_view cipherText, std::string_view passPhrase);

}  // namespace tarvix
