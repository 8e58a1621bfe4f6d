/*
 * Refuses an export path whose file name, lower-cased, equals a name in kLocalSaveOrder, and
 * builds a three-line CP932 message; the folder part of the path is not compared.
 */
#include "console/export_target.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "console/cp932_text.h"
#include "console/settings_save.h"
#include "console/ui_text.h"

namespace console {

std::optional<std::string> ExportTargetRefusal(const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    for (const char* file : kLocalSaveOrder) {
        if (name == file)
            return Cp("設定ファイルと同じ名前のファイルにはエクスポートできません。") + "\r\n" +
                   CpFromOs(path) + "\r\n" + Cp("別の名前を指定してください。");
    }
    return std::nullopt;
}

}  // namespace console
