#include "foundation/comma_text.h"

#include "foundation/sjis.h"

namespace tarvix {

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool NeedsQuotes(std::string_view cell) {
    for (std::size_t i = 0; i < cell.size(); i += sjis::CharLength(cell, i)) {
        char c = cell[i];
        if (IsBlank(c) || c == '"' || c == ',') return true;
    }
    return false;
}

}  // namespace

std::string JoinCommaText(const std::vector<std::string>& cells) {
    if (cells.size() == 1 && cells[0].empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) out += ',';
        if (NeedsQuotes(cells[i]))
            out += '"' + sjis::ReplaceAll(cells[i], "\"", "\"\"") + '"';
        else
            out += cells[i];
    }
    return out;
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
                std::size_t len = sjis::CharLength(s, p);
                if (len == 1 && s[p] == '"') {
                    if (p + 1 < s.size() && s[p + 1] == '"') {
                        cell += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                cell.append(s.substr(p, len));
                p += len;
            }
        } else {
            std::size_t start = p;
            while (p < s.size() && !IsBlank(s[p]) && s[p] != ',') p += sjis::CharLength(s, p);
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
