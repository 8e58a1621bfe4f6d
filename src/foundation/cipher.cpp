/*
 * Wraps libgcrypt Blowfish in 8-bit CFB mode behind TextCipher. Its State derives the key from the
 * SHA-1 of the pass phrase and the initial vector by ECB-encrypting a zero block. Each Encrypt or
 * Decrypt first restarts the handle to that fixed vector, so every text is ciphered from the same
 * state. Output is Base64-encoded twice, and input is decoded in the reverse order. EncryptText
 * and DecryptText fetch a per-thread TextCipher for the pass phrase and turn any exception into an
 * empty string.
 */
#include "foundation/cipher.h"

#include <gcrypt.h>
#include <string.h>

#include <array>
#include <mutex>
#include <unordered_map>

#include "foundation/base64.h"

namespace tarvix {

namespace {

void InitGcrypt() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Leaves the library as it is when another part of the program has already finished its
        // initialization.
        if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) return;
        // A null version asks for no minimum; libgcrypt needs this call before it is used.
        gcry_check_version(nullptr);
        // The pass phrases are settings, not secrets worth locked pages; secure memory would
        // only add warnings for programs that do not run as root.
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

constexpr std::size_t kBlock = 8;
constexpr std::size_t kKeyLength = 20;  // the whole SHA-1 digest is the Blowfish key

}  // namespace

struct TextCipher::State {
    gcry_cipher_hd_t cfb = nullptr;
    // Starts as eight zero bytes and is encrypted in place by the ECB pass in the constructor.
    std::array<unsigned char, kBlock> iv{};
    bool ready = false;

    explicit State(std::string_view passPhrase) {
        InitGcrypt();
        std::array<unsigned char, kKeyLength> key{};
        gcry_md_hash_buffer(GCRY_MD_SHA1, key.data(), passPhrase.data(), passPhrase.size());

        gcry_cipher_hd_t ecb = nullptr;
        // The && chain stops at the first failing call and leaves ok false. ecb may still have
        // been opened, and it is closed right after either way.
        bool ok = gcry_cipher_open(&ecb, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0) == 0 &&
                  gcry_cipher_setkey(ecb, key.data(), key.size()) == 0 &&
                  gcry_cipher_encrypt(ecb, iv.data(), iv.size(), nullptr, 0) == 0;
        if (ecb) gcry_cipher_close(ecb);
        // The CFB handle is opened only after the initial vector was derived. On any failure ready
        // stays false, and a cfb that did open is closed by the destructor.
        ok = ok && gcry_cipher_open(&cfb, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CFB8, 0) == 0 &&
             gcry_cipher_setkey(cfb, key.data(), key.size()) == 0;
        // Wipes the local copy of the key; the handle keeps its own key schedule.
        explicit_bzero(key.data(), key.size());
        ready = ok;
    }
    ~State() {
        if (cfb) gcry_cipher_close(cfb);  // wipes the key schedule
    }

    // Back to the state right after the key was set, with the fixed initial vector.
    bool Restart() {
        // Resetting clears the CFB feedback left by the previous text; without it, a second
        // Encrypt of the same text would give different output.
        return gcry_cipher_reset(cfb) == 0 && gcry_cipher_setiv(cfb, iv.data(), iv.size()) == 0;
    }
};

TextCipher::TextCipher(std::string_view passPhrase) : state_(std::make_unique<State>(passPhrase)) {}
TextCipher::~TextCipher() = default;
TextCipher::TextCipher(TextCipher&&) noexcept = default;

bool TextCipher::Ready() const { return state_ && state_->ready; }

std::string TextCipher::Encrypt(std::string_view text) {
    // Any failure gives "", a failed restart included. CFB8 keeps the length, so 5 bytes become 8
    // Base64 characters, then 12.
    if (text.empty() || !Ready() || !state_->Restart()) return {};
    std::string bytes(text);
    if (gcry_cipher_encrypt(state_->cfb, bytes.data(), bytes.size(), nullptr, 0) != 0) return {};
    return Base64Encode(Base64Encode(bytes));
}

std::string TextCipher::Decrypt(std::string_view cipherText) { return Decipher(cipherText, nullptr); }

std::string TextCipher::Decrypt(std::string_view cipherText, bool& exact) {
    return Decipher(cipherText, &exact);
}

std::string TextCipher::Decipher(std::string_view cipherText, bool* exact) {
    if (exact) *exact = false;
    if (cipherText.empty() || !Ready()) return {};
    std::string bytes;
    try {
        // The outer layer must be a multiple of 4 long, or the Base64Error is caught below. The
        // inner layer is decoded leniently and loses any short tail.
        const std::string inner = Base64Decode(cipherText);
        bytes = Base64DecodeGroups(inner);
        // Both layers are checked because the lenient decoder maps many different texts to the
        // same bytes.
        if (exact) *exact = IsCanonicalBase64(cipherText) && IsCanonicalBase64(inner);
    } catch (const Base64Error&) {
        return {};
    }
    // An empty result counts as failure, which also keeps exact false for it.
    if (bytes.empty() || !state_->Restart() ||
        gcry_cipher_decrypt(state_->cfb, bytes.data(), bytes.size(), nullptr, 0) != 0) {
        if (exact) *exact = false;
        return {};
    }
    return bytes;
}

namespace {

// One key schedule per pass phrase and thread: no locking, and a handle is never shared.
TextCipher& CipherFor(std::string_view passPhrase) {
    thread_local std::unordered_map<std::string, TextCipher> ciphers;
    auto it = ciphers.find(std::string(passPhrase));
    if (it == ciphers.end()) {
        // Once eight pass phrases are cached, the next new one empties the map before it is
        // inserted.
        if (ciphers.size() >= 8) ciphers.clear();  // bounded; real callers use one or two
        // A TextCipher whose key was refused is cached too; its Encrypt and Decrypt then return
        // "".
        it = ciphers.emplace(std::string(passPhrase), TextCipher(passPhrase)).first;
    }
    return it->second;
}

}  // namespace

std::string EncryptText(std::string_view text, std::string_view passPhrase) {
    if (text.empty()) return {};
    try {
        return CipherFor(passPhrase).Encrypt(text);
    } catch (...) {
        return {};
    }
}

std::size_t EncipheredLength(std::size_t plainBytes) {
    // For 10 plain bytes: (10+2)/3*4 = 16, then (16+2)/3*4 = 24.
    const auto base64 = [](std::size_t n) { return (n + 2) / 3 * 4; };
    return base64(base64(plainBytes));
}

std::string DecryptText(std::string_view cipherText, std::string_view passPhrase) {
    if (cipherText.empty()) return {};
    try {
        return CipherFor(passPhrase).Decrypt(cipherText);
    } catch (...) {
        return {};
    }
}

}  // namespace tarvix
