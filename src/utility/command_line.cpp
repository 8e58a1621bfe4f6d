/*
 * Turns the utility's arguments into a server, an operation and a target file, and builds a
 * message naming the wrong argument when that fails. The file also holds the usage text and the
 * check of whether a name can take an output file. Parsing accepts only two or three arguments,
 * and WhatIsWrong is consulted only after parsing has failed.
 */
#include "utility/command_line.h"

#include <filesystem>
#include <system_error>

namespace utility {

namespace {

std::optional<Operation> OperationOf(const std::string& option) {
    if (option == "-e" || option == "--export") return Operation::Export;
    if (option == "-i" || option == "--import") return Operation::Import;
    if (option == "-r" || option == "--report") return Operation::Report;
    return std::nullopt;
}

// Which argument of a command line that does not parse is wrong.
std::string WhatIsWrong(const std::vector<std::string>& args) {
    const std::string expected = "an option (-e, -i or -r)";
    if (args.empty()) return expected + " and a file name are expected";
    if (args.size() > 3) return "unexpected argument: " + args[3];
    // The option is first when there are one or two arguments and second when there are three. So
    // ["srv","-E","x"] picks "-E" and reports an unknown switch, while ["x"] reports that an
    // option is expected, not x.
    const std::string& option = args[args.size() == 1 ? 0 : args.size() - 2];
    if (args.size() == 1 && OperationOf(option)) return "a file name is expected after " + option;
    // "-e x.csv more": the option came first, the last argument is one too many.
    if (args.size() == 3 && OperationOf(args[0])) return "unexpected argument: " + args[2];
    if (!option.empty() && option[0] == '-') return "unknown switch: " + option;
    return expected + " is expected, not " + option;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args,
                                            std::string* wrong) {
    CommandLine line;
    if (args.size() == 2) {
        line.local_mode = true;
        line.server_host = "localhost";
        line.option = args[0];
        line.target = args[1];
    } else if (args.size() == 3) {
        line.server_host = args[0];
        line.option = args[1];
        line.target = args[2];
    }
    // Counts other than two or three never reach OperationOf, so ["-e"] fails even though -e is a
    // known option.
    const auto operation = args.size() == 2 || args.size() == 3 ? OperationOf(line.option)
                                                                 : std::nullopt;
    if (!operation) {
        if (wrong) *wrong = WhatIsWrong(args);
        return std::nullopt;
    }
    line.operation = *operation;
    return line;
}

std::string UsageText() {
    return "Tarvix コマンドラインユーティリティ\n"
           "ユーザ設定情報のエクスポート/インポート、およびディスク使用状況をレポートします。\n"
           "インポートする場合は、既存の設定情報は消去されます。\n"
           "\n"
           "mardle [サーバ名] [OPTION] [ﾄﾞﾗｲﾌﾞ:][ﾊﾟｽ]ﾌｧｲﾙ名\n"
           "\n"
           "  [OPTION]\n"
           "\t-r, --report ディスク使用状況を指定ファイルへ出力します。\n"
           "\n"
           "\t-i, --import CSVファイル形式からユーザ設定情報をインポートします。\n"
           "\n"
           "\t-e, --export ユーザ設定情報をCSVファイル形式へエクスポートします。\n"
           "\n"
           "  [ﾄﾞﾗｲﾌﾞ:][ﾊﾟｽ]ﾌｧｲﾙ名\n"
           "\tエクスポート/インポート、およびディスク使用状況のCSVファイル名を指定します。\n";
}

bool IsValidOutputName(const std::string& name) {
    if (name.empty()) return false;
    // The name part: what follows the last '/'. UTF-8 continuation bytes never equal one of
    // the refused characters.
    const std::size_t slash = name.rfind('/');
    // Example: "out/" leaves an empty name part and is refused; "/tmp/a.csv" passes when /tmp is a
    // folder and a.csv is not one.
    const std::string part = slash == std::string::npos ? name : name.substr(slash + 1);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.find_first_of("\"*<>?|") != std::string::npos) return false;
    std::error_code ec;
    // A relative name is resolved against the current folder, and any filesystem error along the
    // way gives false.
    const std::filesystem::path full = std::filesystem::absolute(name, ec);
    if (ec) return false;
    if (std::filesystem::is_directory(full, ec)) return false;
    return std::filesystem::is_directory(full.parent_path(), ec);
}

}  // namespace utility
