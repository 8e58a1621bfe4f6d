// The texts a grid column is sized from, without measuring every cell: a number (with its unit
// letter) is never drawn wider than as many of the widest digit followed by the same letter, so
// each letter's longest number stands for all of them; any other text stands for itself.
//
//   SizingTexts texts(QChar('8'));        // the font's widest digit
//   texts.Add("1000K"); texts.Add("25K"); // -> {"8888K"}
//   for (const QString& t : texts.Texts()) widen(t);
#pragma once

#include <QChar>
#include <QString>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace console {

class SizingTexts {
  public:
    explicit SizingTexts(QChar widestDigit) : digit_(widestDigit) {}
    // A cell's text (CP932); empty texts are left out.
    void Add(const std::string& text);
    std::vector<QString> Texts() const;

  private:
    QChar digit_;
    std::map<char, std::size_t> longest_;  // digits of the longest number, by unit letter ('\0': none)
    std::set<std::string> others_;
};

}  // namespace console
