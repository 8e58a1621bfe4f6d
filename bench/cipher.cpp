// Enciphers and deciphers a 13-cell user row as one protocol line, with the key schedule kept
// per pass phrase (EncryptText/DecryptText) and built afresh for every call, and prints rows
// per second and the ratio.
#include "foundation/cipher.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/comma_text.h"
#include "foundation/sjis.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string UserLine() {
    std::vector<std::string> row = {
        "EXAMPLE\\tanaka",
        sjis::FromUtf8("田中 太郎"),
        "/srv/share/users/tanaka",
        "500",
        "400",
        "123",
        "1",
        "tanaka@example.com, admin@example.com",
        "1",
        "0",
        "0",
        "0",
        "3",
    };
    return "FILESERVER01|write user|" + tarvix::JoinCommaText(row);
}

// Rows per second of `step` over about `seconds`, best of three runs.
template <typename Step>
double RowsPerSecond(Step step, double seconds) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        long rows = 0;
        auto start = Clock::now();
        double elapsed = 0;
        while (elapsed < seconds) {
            for (int i = 0; i < 256; ++i) step();
            rows += 256;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
        best = std::max(best, rows / elapsed);
    }
    return best;
}

}  // namespace

int main() {
    const std::string pass(tarvix::kSettingsPassPhrase);
    const std::string line = UserLine();
    const std::string expected = tarvix::EncryptText(line, pass);
    if (tarvix::DecryptText(expected, pass) != line ||
        tarvix::TextCipher(pass).Encrypt(line) != expected) {
        std::fprintf(stderr, "cipher round trip failed\n");
        return 1;
    }

    volatile std::size_t sink = 0;
    double kept = RowsPerSecond(
        [&] {
            std::string c = tarvix::EncryptText(line, pass);
            sink = sink + tarvix::DecryptText(c, pass).size();
        },
        1.0);
    double fresh = RowsPerSecond(
        [&] {
            std::string c = tarvix::TextCipher(pass).Encrypt(line);
            sink = sink + tarvix::TextCipher(pass).Decrypt(c).size();
        },
        1.0);

    std::printf("protocol line: %zu bytes, %zu enciphered\n", line.size(), expected.size());
    std::printf("kept key schedule:    %12.0f rows/s (encipher + decipher)\n", kept);
    std::printf("fresh key schedule:   %12.0f rows/s (encipher + decipher)\n", fresh);
    std::printf("ratio kept / fresh:   %12.1f\n", kept / fresh);
    return 0;
}
