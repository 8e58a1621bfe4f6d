// Lines of the network protocol: fields joined by "|", enciphered, and on TCP ended by the bytes
// 0x11 0x12.
//
//   std::string wire = tarvix::EncodeLine(tarvix::JoinFields({name, "read user"}), phrase);
//   tarvix::LineFramer framer(tarvix::LineFramer::Editing::On);
//   framer.Feed(bytes, [&](std::string line) { ... });   // false: over the limit, close
//   tarvix::ProtocolLine l = tarvix::SplitLine(tarvix::DecodeLine(line, phrase));
//
// Every "|" search steps over whole Shift_JIS characters: a second byte 0x7C (as in "ポ") is
// part of its character, never a separator.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/protocol_defaults.h"

namespace tarvix {

inline constexpr std::string_view kLineEnd = "\x11\x12";
// Bytes a connection may buffer without a line end.
inline constexpr std::size_t kMaxLineBytes = 65536;
// The greeting of every connection, sent in the clear.
inline constexpr std::string_view kServerBanner = "Welcome to Tarvix Server";
inline constexpr std::string_view kSiblingBanner = "Welcome to Corvix Server";

// Whether a line of `plainBytes` bytes before enciphering stays within kMaxLineBytes on the
// wire, so that every reader takes it.
bool FitsOneLine(std::size_t plainBytes);

// Counts in the acknowledgement of a user or message write that did not take ("write user
// end|-1"). A client compares the count with the rows it sent, so it reads either as a failure;
// "write env end" carries them too, after which the connection is closed.
inline constexpr int kAckNotSaved = -1;  // the table was taken, its settings file not written
inline constexpr int kAckRefused = -2;   // nothing was taken: a row would not fit one reply line

// The part of `text` before its first "|"; `text` keeps what follows that "|". Without a "|"
// the whole text is returned and `text` becomes empty.
std::string CutField(std::string& text);

// Name, command and payload of a received line. With no "|" the name is empty; with no second
// "|" the command is the whole rest and the payload is that same text.
struct ProtocolLine {
    std::string name;
    std::string command;
    std::string payload;
};
ProtocolLine SplitLine(std::string text);

std::string JoinFields(const std::vector<std::string>& fields);

// The enciphered text followed by 0x11 0x12.
std::string EncodeLine(std::string_view plain, std::string_view passPhrase);
// The text of a received line with every trailing 0x11 and 0x12 removed, deciphered; "" when it
// does not decipher.
std::string DecodeLine(std::string_view line, std::string_view passPhrase);
// Every 0x11 and 0x12 at the end of `line` removed.
std::string_view StripLineEnd(std::string_view line);

// Cuts a byte stream into lines ended by 0x11 0x12. With editing on, a 0x08 removes the byte
// before it and a 0x09 becomes spaces up to the next multiple of eight bytes of the buffered
// line (enciphered lines never hold either byte).
class LineFramer {
  public:
    enum class Editing { Off, On };
    explicit LineFramer(Editing editing = Editing::Off, std::size_t limit = kMaxLineBytes);

    // Hands every complete line (without its line end) to `onLine`, in order. Returns false,
    // discarding everything buffered, once more than `limit` bytes wait without a line end; the
    // framer then takes no more data.
    bool Feed(std::string_view bytes, const std::function<void(std::string)>& onLine);

    bool Overflowed() const { return overflowed_; }
    std::size_t Buffered() const { return buffer_.size(); }

  private:
    void Append(char c);

    Editing editing_;
    std::size_t limit_;
    std::string buffer_;
    bool overflowed_ = false;
};

}  // namespace tarvix
