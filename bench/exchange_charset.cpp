// How the exchange file's charset rule decides on realistic staff lists: 2,100 UTF-8 files of
// Japanese names, the same files with one Latin name ("José") added, Latin-only lists with and
// without a byte-order mark, and the Japanese files in Shift_JIS. A UTF-8 file that the rule
// lets through is read as Shift_JIS, which stores its names as garbage; a Shift_JIS file it
// refuses cannot be imported. The decision is the one Mardle and the console make
// (tarvix::CheckExchangeText on the file's bytes).
//
//   bench_exchange_charset [files] [most names per list]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/sjis.h"
#include "foundation/user_exchange.h"

namespace {

// Surnames that JapaneseList picks from at random. The list includes variant forms such as 髙橋 and
// 齋藤 next to 高橋 and 斎藤.
const char* const kSurnames[] = {
    "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "山本", "中村", "小林", "加藤", "吉田",
    "山田", "佐々木", "山口", "松本", "井上", "木村", "林", "斎藤", "清水", "山崎", "森",
    "池田", "橋本", "阿部", "石川", "山下", "中島", "石井", "小川", "前田", "岡田", "長谷川",
    "藤田", "後藤", "近藤", "村上", "遠藤", "青木", "坂本", "斉藤", "福田", "太田", "西村",
    "藤井", "金子", "岡本", "藤原", "中野", "三浦", "原田", "中川", "松田", "竹内", "小野",
    "田村", "中山", "和田", "石田", "森田", "上田", "原", "内田", "柴田", "酒井", "宮崎",
    "横山", "高木", "安藤", "宮本", "大野", "小島", "谷口", "今井", "工藤", "高田", "増田",
    "丸山", "杉山", "村田", "大塚", "新井", "小山", "平野", "藤本", "河野", "上野", "野口",
    "武田", "松井", "千葉", "岩崎", "菅原", "木下", "久保", "佐野", "野村", "松尾", "市川",
    "髙橋", "齋藤", "渡邊", "澤田", "濱田", "五十嵐", "服部", "樋口", "望月", "熊谷"};
// Given names in kanji, hiragana and full-width katakana, picked at random after a surname.
const char* const kGivenNames[] = {
    "太郎", "花子", "翔太", "大輔", "健太", "拓也", "直樹", "達也", "和也", "誠", "陽子",
    "恵子", "裕子", "美穂", "愛", "彩", "さくら", "陽菜", "結衣", "美咲", "蓮", "大翔",
    "悠真", "湊", "葵", "凛", "結菜", "真由美", "智子", "久美子", "由美子", "幸子", "明美",
    "直美", "浩", "隆", "修", "茂", "勇", "実", "博", "清", "進", "熙子", "皓子", "翼",
    "颯太", "優斗", "陸", "樹", "芽依", "莉子", "美月", "楓", "千尋", "沙織", "香織",
    "麻衣", "瞳", "舞", "綾香", "優子", "けんじ", "ゆうこ", "ケンジ", "ユウコ"};
// Readings as older systems keep them, in half-width katakana.
const char* const kReadings[] = {
    "ｻﾄｳ",   "ｽｽﾞｷ", "ﾀｶﾊｼ", "ﾀﾅｶ",   "ｲﾄｳ",   "ﾜﾀﾅﾍﾞ", "ﾔﾏﾓﾄ", "ﾅｶﾑﾗ", "ｺﾊﾞﾔｼ", "ｶﾄｳ",
    "ﾖｼﾀﾞ",  "ﾔﾏﾀﾞ", "ｻｻｷ",  "ﾔﾏｸﾞﾁ", "ﾏﾂﾓﾄ", "ｲﾉｳｴ",  "ｷﾑﾗ",  "ﾊﾔｼ",  "ｼﾐｽﾞ",  "ﾓﾘ",
    "ﾅｶ",    "ﾃｼﾏ",  "ﾐｷ",   "ﾀﾛｳ",   "ﾊﾅｺ",  "ｹﾝｼﾞ",  "ﾕｳｺ",  "ｻｸﾗ",  "ﾋﾛｼ",   "ﾐﾎ",
    "ﾅｵｷ",   "ﾀﾂﾔ",  "ﾘｮｳ",  "ｱｲ",    "ｼｮｳﾀ", "ｹｲｺ",   "ﾏｺﾄ",  "ﾂﾊﾞｻ", "ﾚﾝ",    "ﾐｻｷ"};
// Folder names: about two thirds are Japanese and the rest ASCII, so only some generated paths
// carry Japanese text.
const char* const kDepartments[] = {"総務部", "人事部", "経理部", "営業部", "開発部",
                                    "企画部", "広報部", "法務部", "製造部", "研究所",
                                    "sales",  "dev",    "share",  "home"};

// The exchange file's ten quoted column names, ended by CRLF. Every generated list begins with it,
// and Row writes ten cells in the same order.
const std::string kHeader =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
    "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";

// A deterministic generator: the same seed gives the same lists on every run. A state of zero
// would stay zero forever; main seeds it with a nonzero value.
struct Random {
    std::uint32_t x;
    // Returns a value in 0..n-1. Each call site passes a table size or a positive count, so n is
    // never zero.
    std::uint32_t Next(std::uint32_t n) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        return x % n;
    }
};

std::string Row(const std::string& login, const std::string& alias, const std::string& folder) {
    return "\"" + login + "\",\"" + alias + "\",\"/srv/" + folder + "/" + login +
           "\",\"500\",\"400\",\"1\",\"" + login + "@example.co.jp\",\"0\",\"0\",\"1\"\r\n";
}

// A staff list of 1 to `most` Japanese names (UTF-8), some folders named in Japanese.
std::string JapaneseList(Random& r, std::uint32_t most) {
    std::string text = kHeader;
    // Rows range from 1 to most. With most = 12, Next(12) gives 0..11, so a list has 1 to 12 rows.
    const int rows = 1 + static_cast<int>(r.Next(most));
    for (int i = 0; i < rows; ++i) {
        // The surname and given name are joined by either an ideographic space or an ASCII space,
        // each about half the time.
        const std::string alias = std::string(kSurnames[r.Next(std::size(kSurnames))]) +
                                  (r.Next(2) ? "　" : " ") +
                                  kGivenNames[r.Next(std::size(kGivenNames))];
        // Logins are "u" plus 0..99999, so they are always ASCII. The same login can appear twice
        // in one list.
        text += Row("u" + std::to_string(r.Next(100000)), alias,
                    kDepartments[r.Next(std::size(kDepartments))]);
    }
    return text;
}

// The same kind of list with its names in half-width katakana.
std::string KatakanaList(Random& r, std::uint32_t most) {
    std::string text = kHeader;
    const int rows = 1 + static_cast<int>(r.Next(most));
    for (int i = 0; i < rows; ++i) {
        // Two readings are joined by an ASCII space. With the folder fixed to "share", the alias
        // is the only non-ASCII cell.
        const std::string alias = std::string(kReadings[r.Next(std::size(kReadings))]) + " " +
                                  kReadings[r.Next(std::size(kReadings))];
        text += Row("u" + std::to_string(r.Next(100000)), alias, "share");
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric file count gives atoi 0, so every loop runs zero times. most is clamped to at
    // least 1, so Next never receives 0.
    const int files = argc > 1 ? std::atoi(argv[1]) : 2100;
    const int most = argc > 2 ? std::max(1, std::atoi(argv[2])) : 12;
    const std::string jose = Row("jose", "José", "share");
    const std::string bom = "\xEF\xBB\xBF";
    // A fixed seed makes all printed counts repeat from run to run.
    Random r{2463534242u};
    int utf8Taken = 0, joseTaken = 0, joseNamed = 0, sjisImported = 0, sjisRefused = 0,
        sjisWithoutText = 0;
    for (int f = 0; f < files; ++f) {
        const std::string utf8 = JapaneseList(r, static_cast<std::uint32_t>(most));
        if (tarvix::CheckExchangeText(utf8) == tarvix::ExchangeFileProblem::None) ++utf8Taken;
        std::string detail;
        // The same Japanese list with the Latin row appended. detail is examined only on refusal;
        // a refusal counts in joseNamed when its text contains the UTF-8 bytes of é.
        if (tarvix::CheckExchangeText(utf8 + jose, &detail) == tarvix::ExchangeFileProblem::None)
            ++joseTaken;
        else if (detail.find("é") != std::string::npos)
            ++joseNamed;
        std::string cp932;
        // A list with a character that has no Shift_JIS form is counted separately and never
        // checked in Shift_JIS.
        if (!sjis::TryFromUtf8(utf8, cp932)) {
            ++sjisWithoutText;
            continue;
        }
        if (tarvix::CheckExchangeText(cp932) == tarvix::ExchangeFileProblem::None)
            ++sjisImported;
        else
            ++sjisRefused;
    }
    int katakanaImported = 0;
    // This loop continues the same generator, so its lists differ from those built above.
    for (int f = 0; f < files; ++f) {
        if (tarvix::CheckExchangeText(sjis::FromUtf8(KatakanaList(r, most))) ==
            tarvix::ExchangeFileProblem::None)
            ++katakanaImported;
    }
    int latinTaken = 0;
    // Two passes, without and with the byte-order mark, so latinTaken ends between 0 and 2.
    for (const std::string& mark : {std::string(), bom}) {
        const std::string latin =
            mark + kHeader + Row("mueller", "Müller", "share") + Row("jose", "José", "share");
        if (tarvix::CheckExchangeText(latin) == tarvix::ExchangeFileProblem::None) ++latinTaken;
    }
    std::printf("%d UTF-8 staff lists of 1 to %d Japanese names: %d taken as Shift_JIS\n", files,
                most, utf8Taken);
    std::printf("the same with one \"José\" row:        %d taken as Shift_JIS (garbage), %d "
                "refused naming é\n",
                joseTaken, joseNamed);
    std::printf("Latin-only list (Müller, José), without and with a byte-order mark: %d of 2 "
                "taken as Shift_JIS\n",
                latinTaken);
    std::printf("the Japanese lists in Shift_JIS:        %d imported, %d refused (%d without a "
                "Shift_JIS form)\n",
                sjisImported, sjisRefused, sjisWithoutText);
    // Every katakana list is either imported or refused, so the refused count is files minus those
    // imported.
    std::printf("%d Shift_JIS lists of names in half-width katakana: %d imported, %d refused\n",
                files, katakanaImported, files - katakanaImported);
    return 0;
}
