/*
 * Reduces a column's cell texts to a few sizing samples. Add files each number under its unit
 * letter, keeping only its longest digit count, and sets every other text aside. Texts rebuilds
 * each letter's sample from the widest digit, then adds the other texts.
 */
#include "console/sizing_texts.h"

#include <algorithm>
#include <cctype>

#include "console/cp932_text.h"

namespace console {

void SizingTexts::Add(const std::string& text) {
    if (text.empty()) return;
    // For "1000K" the letter is 'K' with 4 digits, so longest_['K'] becomes 4. "25" has no letter
    // and goes under '\0'. "K" and "1.5K" go to others_.
    const bool lettered = !std::isdigit(static_cast<unsigned char>(text.back()));
    const std::size_t digits = text.size() - (lettered ? 1 : 0);
    if (digits == 0 || !std::all_of(text.begin(), text.begin() + std::ptrdiff_t(digits),
                                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        others_.insert(text);
        return;
    }
    std::size_t& longest = longest_[lettered ? text.back() : '\0'];
    longest = std::max(longest, digits);
}

std::vector<QString> SizingTexts::Texts() const {
    std::vector<QString> texts;
    for (const auto& [letter, digits] : longest_) {
        QString t(qsizetype(digits), digit_);
        if (letter != '\0') t += ToQ(std::string(1, letter));
        texts.push_back(t);
    }
    for (const std::string& text : others_) texts.push_back(ToQ(text));
    return texts;
}

}  // namespace console
