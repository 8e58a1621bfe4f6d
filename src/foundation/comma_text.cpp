#include "foundation/comma_text.h"

namespace tarvix {

namespace {

// The bytes that matter here (controls, space, quote, comma) are never the second byte of a CP932
// character, so they are tested byte by byte: for valid text that is the same as stepping over
// whole characters, and a stray lead byte cannot swallow the quote or comma after it.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool NeedsQuotes(std::string_view cell) {
    for (char c : cell)
        if (IsBlank(c) || c == '"' || c == ',') return true;
    return false;
}

std::string Quoted(std::string_view cell) {
    std::string out = "\"";
    for (char c : cell) {
        out += c;
        if (c == '"') out += c;
    }
    return out + '"';
}

}  // namespace

std::string JoinCommaText(const std::vector<std::string>& cells) {
    if (cells.size() == 1 && cells[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        if (NeedsQuotes(cells[i]))
            out += Quoted(cells[i]);
        else
            out += cells[i];
    }
    return out;
}

std::size_t CommaCellSize(std::string_view cell) {
    std::size_t size = cell.size();
    bool quoted = false;
    for (char c : cell) {
        if (c == '"') {
            quoted = true;
            ++size;
        } else if (IsBlank(c) || c == ',') {
            quoted = true;
        }
    }
    return quoted ? size + 2 : size;
}

std::size_t CommaTextSize(const std::vector<std::string>& cells) {
    if (cells.size() == 1 && cells[0].empty()) return 2;
    std::size_t size = cells.empty() ? 0 : cells.size() - 1;
    for (const std::string& cell : cells) size += CommaCellSize(cell);
    return size;
}

std::vector<std::string> SplitCommaText(std::string_view s) {
    std::vector<std::string> cells;
    std::size_t p = 0;
    auto skipBlanks = [&] {
        while (p < s.size() && IsBlank(s[p])) ++p;
    };
    skipBlanks();
    while (p < s.size()) {
        std::string cell;
        if (s[p] == '"') {
            // Quoted: "" stands for one quote; a missing closing quote takes the rest.
            ++p;
            while (p < s.size()) {
                if (s[p] == '"') {
                    if (p + 1 < s.size() && s[p + 1] == '"') {
                        cell += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                cell += s[p++];
            }
        } else {
            std::size_t start = p;
            while (p < s.size() && !IsBlank(s[p]) && s[p] != ',') ++p;
            cell.assign(s.substr(start, p - start));
        }
        cells.push_back(std::move(cell));
        skipBlanks();
        if (p < s.size() && s[p] == ',') {
            ++p;
            if (p == s.size()) cells.emplace_back();
            skipBlanks();
        }
    }
    return cells;
}

}  // namespace tarvix
