// Import files in both encodings through the real Mardle and service: a UTF-8 file is refused with
// the conversion advice and the service keeps its table; a Shift_JIS file is imported as written,
// or, when its bytes are valid UTF-8 too, refused loudly with the line shown both ways.
// The corpus is everyday Japanese: surnames, given names, department and folder words.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings_tables.h"
#include "foundation/sjis.h"
#include "installation.h"
#include "run_captured.h"

namespace {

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
    "菊地", "杉本", "古川", "大西", "島田", "水野", "桜井", "高野", "渡部", "吉川", "山内",
    "西田", "飯田", "菊池", "西川", "小松", "北村", "安田", "五十嵐", "川口", "平田", "関",
    "中田", "久保田", "服部", "東", "岩田", "土屋", "川村", "福島", "本田", "辻", "樋口",
    "秋山", "田口", "永井", "山中", "中西", "吉村", "川上", "石原", "大橋", "松岡", "馬場",
    "浜田", "森本", "矢野", "浅野", "星野", "松下", "大久保", "吉岡", "小池", "野田", "荒木",
    "大谷", "内藤", "松浦", "熊谷", "黒田", "尾崎", "永田", "川崎", "望月", "田辺", "松村",
    "荒井", "堀", "大島", "平井", "早川", "菅野", "栗原", "西山", "広瀬", "横田", "石橋",
    "萩原", "岩本", "片山", "関口", "宮田", "大石", "高山", "本間", "吉野", "須藤", "岡崎",
    "小田", "伊東", "鎌田", "上原", "篠原", "小西", "松原", "福井", "成田", "古田", "大川",
    "髙橋", "齋藤", "渡邊", "澤田", "濱田"};

const char* const kGivenNames[] = {
    "太郎", "花子", "翔太", "大輔", "健太", "拓也", "直樹", "達也", "和也", "誠", "陽子",
    "恵子", "裕子", "美穂", "愛", "彩", "さくら", "陽菜", "結衣", "美咲", "蓮", "大翔",
    "悠真", "湊", "葵", "凛", "結菜", "真由美", "智子", "久美子", "由美子", "幸子", "明美",
    "直美", "浩", "隆", "修", "茂", "勇", "実", "博", "清", "進", "熙子", "皓子", "翼",
    "颯太", "優斗", "陸", "樹", "芽依", "莉子", "美月", "楓", "千尋", "沙織", "香織",
    "麻衣", "瞳", "舞", "綾香", "優子", "けんじ", "ゆうこ", "ケンジ", "ユウコ"};

const char* const kWords[] = {
    "総務部", "人事部", "経理部", "営業部", "開発部", "企画部", "広報部", "法務部",
    "情報システム部", "製造部", "品質管理", "購買", "物流", "研究所", "設計", "技術",
    "支社", "本社", "東京", "大阪", "名古屋", "福岡", "札幌", "共有", "資料", "会議",
    "議事録", "見積書", "請求書", "契約書", "報告書", "予算", "売上", "顧客", "案件",
    "写真", "動画", "保存", "過去分", "個人", "作業用", "一時", "バックアップ", "管理者",
    "社員", "課長", "部長", "事務", "受付", "総合案内", "プロジェクト", "月次", "年度",
    "提出", "確認済み", "未処理", "重要", "機密", "社外秘", "ダウンロード", "ドキュメント",
    "デスクトップ", "今日", "明日", "天気", "電話", "会社", "学校", "先生", "時間", "仕事",
    "休み", "新しい", "古い", "大きい", "小さい", "お知らせ", "ご案内", "よろしく",
    "ありがとう", "お疲れさま", "注意", "容量", "上限", "警告", "削除", "移動", "コピー"};

const std::string kHeader =
    "\"User_Name\",\"User_Alias\",\"Dir_Name\",\"Dir_Max\",\"Dir_Keikoku\",\"Tani\","
    "\"Mail_Address\",\"Flg_Security\",\"Flg_User\",\"Msg_No\"\r\n";

// One row whose alias is the word and whose folder is named by it.
std::string OneRowFile(const std::string& word) {
    return kHeader + "\"user\",\"" + word + "\",\"/srv/share/" + word +
           "\",\"100\",\"80\",\"1\",\"\",\"0\",\"0\",\"0\"\r\n";
}

const std::string kUtf8Refusal = "ファイルの文字コードがShift_JISではありません（UTF-8）。";

class ImportEncoding : public ::testing::Test {
  protected:
    void SetUp() override {
        bin_ = inst.dir().File("bin");
        std::filesystem::create_directories(bin_);
        std::filesystem::copy_file(MARDLE, bin_ + "/Mardle");
        tarvix::TMlb2 t;
        tarvix::SetFixedColumns(t, tarvix::SettingsTable::User);
        t.AppendRow();
        for (const auto& [k, v] : {std::pair{"user_name", "keep"}, {"dir_name", "/srv/keep"},
                                   {"dir_max", "1"}, {"dir_keikoku", "1"}, {"tani", "1"}})
            t.SetFieldByName(k, v);
        inst.Save("quota.csv", t);
        inst.StartForeground();
    }

    // What Mardle says (on either output) when it imports `bytes` from a file of its own.
    Outcome Import(const std::string& bytes, int file = 0) {
        const std::string name = "in" + std::to_string(file) + ".csv";
        TestDir::Write(bin_ + "/" + name, bytes);
        return RunCaptured(bin_ + "/Mardle", {"127.0.0.1", "-i", name}, bin_, true);
    }
    tarvix::TMlb2 Users() const { return inst.UserTable(); }

    Installation inst;
    std::string bin_;
};

TEST_F(ImportEncoding, EachWordOfTheCorpusIsReadAsWrittenOrRefused) {
    std::vector<std::string> corpus;
    corpus.insert(corpus.end(), std::begin(kSurnames), std::end(kSurnames));
    corpus.insert(corpus.end(), std::begin(kGivenNames), std::end(kGivenNames));
    corpus.insert(corpus.end(), std::begin(kWords), std::end(kWords));
    // Full names too, as staff lists hold them.
    for (std::size_t i = 0; i < std::size(kGivenNames); ++i)
        corpus.push_back(std::string(kSurnames[i * 3 % std::size(kSurnames)]) + "　" +
                         kGivenNames[i]);

    // Every file both ways, imported four at a time: a file read as written gives exit 0 and
    // one imported row, a refused one exit 1 and the reason, before anything is written.
    struct Run {
        std::string word;
        bool utf8;
        Outcome outcome;
    };
    std::vector<Run> runs;
    for (const std::string& word : corpus) {
        runs.push_back({word, true, {}});
        runs.push_back({word, false, {}});
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t i; (i = next++) < runs.size();) {
                Run& r = runs[i];
                r.outcome = Import(OneRowFile(r.utf8 ? r.word : sjis::FromUtf8(r.word)), w);
            }
        });
    }
    for (auto& t : workers) t.join();

    const std::string oneImported = "インポート件数\t\t1\n";
    int utf8Refused = 0, utf8Misread = 0, sjisImported = 0, sjisRefusedLoudly = 0,
        sjisMisread = 0;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.word);
        const Outcome& o = r.outcome;
        const bool refused = o.exit == 1 && o.out.find(kUtf8Refusal) != std::string::npos &&
                             o.out.find("インポート件数") == std::string::npos;
        if (r.utf8) {
            refused ? ++utf8Refused : ++utf8Misread;
            if (!refused) ADD_FAILURE() << "UTF-8 taken: exit " << o.exit << "\n" << o.out;
        } else if (o.exit == 0 && o.out.find(oneImported) != std::string::npos) {
            ++sjisImported;
        } else if (refused && o.out.find("2 行目") != std::string::npos &&
                   o.out.find(r.word) != std::string::npos) {
            ++sjisRefusedLoudly;
        } else {
            ++sjisMisread;
            ADD_FAILURE() << "Shift_JIS: exit " << o.exit << "\n" << o.out;
        }
    }
    std::printf("corpus %zu: UTF-8 refused %d, taken %d; Shift_JIS imported %d, refused loudly "
                "%d, misread %d\n",
                corpus.size(), utf8Refused, utf8Misread, sjisImported, sjisRefusedLoudly,
                sjisMisread);
    EXPECT_EQ(utf8Misread, 0);
    EXPECT_EQ(sjisMisread, 0);
    // The utility's own export of such names imports: most Shift_JIS files are no UTF-8 at all.
    EXPECT_GE(sjisImported * 50, static_cast<int>(corpus.size()) * 49);

    // What an imported Shift_JIS file gave is stored as written.
    for (const char* word : {"山田　太郎", "総務部", "熙子 と 佐藤"}) {
        SCOPED_TRACE(word);
        const std::string cp932 = sjis::FromUtf8(word);
        ASSERT_EQ(Import(OneRowFile(cp932)).exit, 0);
        const tarvix::TMlb2 users = Users();
        ASSERT_EQ(users.RowCount(), 1);
        EXPECT_EQ(users.GetCell(2, 1), cp932);
        EXPECT_EQ(users.GetCell(3, 1), "/srv/share/" + cp932);
    }
}

// UTF-8 files holding a character that Shift_JIS does not have (José's é, Müller's ü), with
// Japanese names or without, with a byte-order mark or without: never read as Shift_JIS (which
// stored 逕ｰ荳ｭ and Josﾃｩ), but refused naming the line and the character, the table kept. The
// rare Shift_JIS file that is valid UTF-8 byte for byte is refused the same way, its line shown
// as Shift_JIS too. ASCII still imports.
TEST_F(ImportEncoding, AUtf8FileWithACharacterShiftJisLacksIsRefusedNamingIt) {
    // A row's line without its line end.
    auto line = [](const std::string& user, const std::string& alias) {
        return "\"" + user + "\",\"" + alias + "\",\"/srv\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"";
    };
    auto row = [&](const std::string& user, const std::string& alias) {
        return line(user, alias) + "\r\n";
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string latin = kHeader + row("mueller", "Müller") + row("jose", "José");
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> says;  // besides the refusal; empty: imported
    } cases[] = {
        {"Japanese names and José",
         kHeader + row("tanaka", "田中") + row("sato", "佐藤") + row("jose", "José"),
         {"4 行目「" + line("jose", "José") + "」の「é」（U+00E9）は Shift_JIS（CP932）にない文字",
          "Shift_JIS としては「" + sjis::ToUtf8(line("jose", "José")) + "」"}},
        {"Latin names", latin,
         {"2 行目「" + line("mueller", "Müller") + "」の「ü」（U+00FC）は Shift_JIS（CP932）"}},
        {"Latin names after a byte-order mark", bom + latin,
         {"2 行目「" + line("mueller", "Müller") + "」の「ü」（U+00FC）は Shift_JIS（CP932）",
          "バイト順マーク"}},
        {"Japanese names after a byte-order mark", bom + kHeader + row("sato", "佐藤"),
         {"2 行目「" + line("sato", "佐藤") + "」に UTF-8 の文字「佐」"}},
        // Rows pasted together from two files: the UTF-8 one is not read as Shift_JIS.
        {"UTF-8 and Shift_JIS rows after a byte-order mark",
         bom + kHeader + row("tanaka", "田中") + row("sato", sjis::FromUtf8("佐藤")),
         {"2 行目「" + line("tanaka", "田中") + "」は UTF-8 ですが"}},
        {"Shift_JIS 熙子, valid UTF-8 too", kHeader + row("hiroko", sjis::FromUtf8("熙子")),
         {"2 行目", "（U+A90E）", "Shift_JIS としては「" + line("hiroko", "熙子") + "」"}},
        {"ASCII", kHeader + row("ascii", "plain"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Import(c.bytes);
        if (c.says.empty()) {
            EXPECT_EQ(o.exit, 0) << o.out;
            EXPECT_EQ(Users().GetCell(1, 1), "ascii");
            continue;
        }
        EXPECT_EQ(o.exit, 1) << o.out;
        EXPECT_NE(o.out.find(kUtf8Refusal), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("iconv -f UTF-8 -t CP932"), std::string::npos) << o.out;
        for (const std::string& s : c.says) EXPECT_NE(o.out.find(s), std::string::npos) << s;
        EXPECT_EQ(o.out.find("インポート件数"), std::string::npos) << o.out;
        const tarvix::TMlb2 users = Users();
        ASSERT_EQ(users.RowCount(), 1);
        EXPECT_EQ(users.GetCell(1, 1), "keep");
    }
}

// A file that reads validly both ways: the refusal names the first line that reads differently
// and shows it both ways, so that the administrator can tell which was meant.
TEST_F(ImportEncoding, AFileThatReadsBothWaysIsRefusedWithItsLineShownBothWays) {
    const std::string row = "\",\"/srv\",\"1\",\"1\",\"1\",\"\",\"0\",\"0\",\"0\"\r\n";
    const Outcome o = Import(kHeader + "\"a\",\"b" + row + "\"user\",\"佐藤" + row);
    EXPECT_EQ(o.exit, 1);
    EXPECT_NE(o.out.find(kUtf8Refusal), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("3 行目"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("佐藤"), std::string::npos) << o.out;    // as UTF-8
    EXPECT_NE(o.out.find("菴占陸"), std::string::npos) << o.out;  // as Shift_JIS
    EXPECT_EQ(Users().GetCell(1, 1), "keep");
}

}  // namespace
