// Base64 of the settings files and the protocol, with the system's lenient decoder.
//
//   std::string text = tarvix::Base64Encode(bytes);  // RFC 4648 alphabet, "=" padding
//   std::string back = tarvix::Base64Decode(text);   // throws tarvix::Base64Error on a length
//                                                    // that is not a multiple of 4
//
// The decoder never rejects a character: anything outside the alphabet counts as "/". Only the
// last group's padding decides how many bytes it gives.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tarvix {

class Base64Error : public std::runtime_error {
  public:
    Base64Error() : std::runtime_error("Base64: Incorrect string format") {}
};

std::string Base64Encode(std::string_view data);

// Throws Base64Error when the length is not a multiple of 4.
std::string Base64Decode(std::string_view text);

// Decodes the whole groups of four characters and ignores a shorter tail; never throws.
std::string Base64DecodeGroups(std::string_view text);

// Whether `text` is the one form Base64Encode gives for what it decodes to: whole groups of the
// alphabet, padding only at the end of the last group, and no bits set that padding drops.
bool IsCanonicalBase64(std::string_view text);

}  // namespace tarvix
