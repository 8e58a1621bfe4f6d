/*
 * Splits, joins, enciphers and frames the protocol's lines. SplitLine peels the name and the
 * command off with CutField, whose search goes through sjis::Find. EncodeLine and DecodeLine wrap
 * the cipher around the 0x11 0x12 line end. LineFramer keeps one buffer per connection across Feed
 * calls, hands each complete line to a callback, and once its overflow flag is set it takes
 * nothing more.
 */
#include "foundation/protocol_line.h"

#include <algorithm>

#include "foundation/cipher.h"
#include "foundation/sjis.h"

namespace tarvix {

// The enciphered length is measured, not the plain one, because the reader's limit applies to the
// bytes that arrive on the wire.
bool FitsOneLine(std::size_t plainBytes) { return EncipheredLength(plainBytes) <= kMaxLineBytes; }

std::string CutField(std::string& text) {
    const std::size_t bar = sjis::Find(text, '|');
    if (bar == sjis::npos) {
        std::string all = std::move(text);
        text.clear();
        return all;
    }
    std::string head = text.substr(0, bar);
    text.erase(0, bar + 1);
    return head;
}

ProtocolLine SplitLine(std::string text) {
    ProtocolLine line;
    // Only a line with at least one bar has a name. For "abc" the name stays empty, and the
    // command and the payload are both "abc", because the command copies the uncut text before the
    // payload takes it.
    if (sjis::Find(text, '|') != sjis::npos) line.name = CutField(text);
    line.command = sjis::Find(text, '|') != sjis::npos ? CutField(text) : text;
    line.payload = std::move(text);
    return line;
}

std::string JoinFields(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += '|';
        out += fields[i];
    }
    return out;
}

std::string EncodeLine(std::string_view plain, std::string_view passPhrase) {
    std::string out = EncryptText(plain, passPhrase);
    out += kLineEnd;
    return out;
}

std::string_view StripLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\x11' || line.back() == '\x12')) line.remove_suffix(1);
    return line;
}

std::string DecodeLine(std::string_view line, std::string_view passPhrase) {
    return DecryptText(StripLineEnd(line), passPhrase);
}

LineFramer::LineFramer(Editing editing, std::size_t limit) : editing_(editing), limit_(limit) {}

void LineFramer::Append(char c) {
    if (editing_ == Editing::On) {
        if (c == '\x08') {
            if (!buffer_.empty()) buffer_.pop_back();
            return;
        }
        if (c == '\x09') {
            // Tab stops every eight bytes: with 5 bytes buffered, next is 8 and 3 spaces are
            // added; with 8 buffered, next is 16.
            const std::size_t next = (buffer_.size() / 8 + 1) * 8;
            // Never past the limit: what would overflow is cut off by the caller's check.
            buffer_.append(std::min(next, limit_ + 2) - buffer_.size(), ' ');
            return;
        }
    }
    buffer_ += c;
}

bool LineFramer::Feed(std::string_view bytes, const std::function<void(std::string)>& onLine) {
    if (overflowed_) return false;
    for (char c : bytes) {
        // The line end is recognised across Feed calls, since its 0x11 may be the last byte kept
        // from an earlier chunk.
        if (c == '\x12' && !buffer_.empty() && buffer_.back() == '\x11') {
            buffer_.pop_back();
            std::string line;
            line.swap(buffer_);
            onLine(std::move(line));
            if (overflowed_) return false;
            continue;
        }
        Append(c);
        // A pending 0x11 may be the first half of the line end: it does not count yet.
        const std::size_t held =
            buffer_.size() - (!buffer_.empty() && buffer_.back() == '\x11' ? 1 : 0);
        if (held > limit_) {
            buffer_.clear();
            // The memory is released too, since a framer that has overflowed never buffers again.
            buffer_.shrink_to_fit();
            overflowed_ = true;
            return false;
        }
    }
    return true;
}

}  // namespace tarvix
