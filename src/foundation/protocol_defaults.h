// Values every program of the system must agree on: the service's port when the conf sets none,
// the protocol's pass phrase when none is set, and how many users one server holds.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvix {

inline constexpr std::uint16_t kDefaultPort = 4006;
inline constexpr std::string_view kDefaultPortText = "4006";
inline constexpr std::string_view kDefaultProtocolPassPhrase = "HMwT";
// Rows of the user table a console offers and takes in.
inline constexpr int kUserLimit = 10000;

}  // namespace tarvix
