#include "console/message_sets.h"

#include <set>

#include "console/cp932_text.h"
#include "console/table_columns.h"
#include "foundation/settings_tables.h"

namespace console {

namespace {

using tarvix::SettingsTable;

std::string FlagText(bool flag) { return flag ? "1" : "0"; }

constexpr std::pair<std::string_view, std::string_view> kCaptions[] = {
    {"keikoku_subject", "警告メッセージ 件名（Subject)"},
    {"keikoku_body", "警告メッセージ 本文（Body)"},
    {"keikoku_cmd", "警告メッセージ 実行コマンド指定"},
    {"keikoku_syosai", "警告メッセージ 詳細出力"},
    {"over_subject", "オーバーメッセージ 件名（Subject)"},
    {"over_body", "オーバーメッセージ 本文（Body)"},
    {"over_cmd", "オーバーメッセージ 実行コマンド指定"},
    {"over_syosai", "オーバーメッセージ 詳細出力"},
    {"release_subject", "解除メール 件名（Subject)"},
    {"release_body", "解除メール 本文（Body)"},
    {"release_cmd", "解除メール 実行コマンド指定"},
    {"keikoku_popup_msg", "警告容量のPopUpメッセージ"},
    {"popup_msg", "最大容量のPopUpメッセージ"},
    {"release_popup_msg", "書込制限解除のPopUpメッセージ"},
};

}  // namespace

MsgSetValues DesignMsgValues() {
    MsgSetValues v;
    v.keikokuSubject = v.overSubject = v.releaseSubject = tarvix::DefaultMessageSubject();
    v.keikokuBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Warning);
    v.overBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Over);
    v.releaseBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Release);
    return v;
}

MsgEnabling EnablingOf(const MsgSetValues& v) {
    MsgEnabling e;
    e.keikokuMail = !v.keikokuCmdFlg;
    e.overMail = !v.overCmdFlg;
    e.releaseControls = v.release;
    e.releaseMail = v.release && !v.releaseCmdFlg;
    e.keikokuPopupText = v.keikokuPopup;
    e.popupText = v.popup;
    e.releasePopupText = v.releasePopup;
    return e;
}

int CompleteMessageTable(tarvix::TMlb2& msg) {
    EnsureColumns(msg, SettingsTable::Message);
    std::set<std::string> present;
    for (bool ok = msg.First(); ok; ok = msg.Next()) present.insert(msg.GetFieldByName("msg_no"));

    // A set added here sends nothing: the flags of set 0, the default texts ready for use.
    const auto columns = tarvix::Columns(SettingsTable::Message);
    const auto silent = tarvix::DefaultRow(SettingsTable::Message, 0);
    int added = 0;
    for (int set = 0; set <= 9; ++set) {
        const std::string number = std::to_string(set);
        if (present.count(number)) continue;
        auto cells = tarvix::DefaultRow(SettingsTable::Message, set == 0 ? 0 : set);
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (columns[i].name != "msg_no" && !silent[i].empty()) cells[i] = silent[i];
        msg.AppendRow();
        for (std::size_t i = 0; i < columns.size(); ++i)
            msg.SetFieldByName(columns[i].name, cells[i]);
        ++added;
    }
    if (msg.RowCount() > 1) msg.Sort("msg_no", true);
    return added;
}

MsgSetValues MsgFromRow(const tarvix::TMlb2& msg, int row, std::vector<std::string>& problems) {
    auto cell = [&](std::string_view name) {
        const int column = msg.FieldNumber(name);
        return column ? msg.GetCell(column, row) : std::string();
    };
    const int set = row - 1;
    auto flag = [&](std::string_view name) { return cell(name) == "1"; };
    auto detail = [&](std::string_view name) {
        const std::string value = cell(name);
        if (value == "0" || value == "1") return value == "1" ? 1 : 0;
        problems.push_back(MsgFieldCaption(set, name));
        return 1;
    };
    MsgSetValues v;
    v.keikokuSubject = cell("keikoku_subject");
    v.keikokuBody = cell("keikoku_body");
    v.keikokuCmd = cell("keikoku_cmd");
    v.keikokuCmdFlg = flag("keikoku_cmd_flg");
    v.keikokuSyosai = detail("keikoku_syosai");
    v.overSubject = cell("over_subject");
    v.overBody = cell("over_body");
    v.overCmd = cell("over_cmd");
    v.overCmdFlg = flag("over_cmd_flg");
    v.overSyosai = detail("over_syosai");
    v.releaseSubject = cell("release_subject");
    v.releaseBody = cell("release_body");
    v.releaseCmd = cell("release_cmd");
    v.releaseCmdFlg = flag("release_cmd_flg");
    v.keikokuPopup = flag("keikoku_popup");
    v.keikokuPopupMsg = cell("keikoku_popup_msg");
    v.popup = flag("popup");
    v.popupMsg = cell("popup_msg");
    v.popupInterval = flag("popup_interval");
    v.releasePopup = flag("release_popup");
    v.releasePopupMsg = cell("release_popup_msg");
    v.release = flag("release");
    return v;
}

void MsgToRow(const MsgSetValues& v, tarvix::TMlb2& msg, int row) {
    if (!msg.GoToRow(row)) return;
    msg.SetFieldByName("keikoku_subject", v.keikokuSubject);
    msg.SetFieldByName("keikoku_body", v.keikokuBody);
    msg.SetFieldByName("keikoku_cmd", v.keikokuCmd);
    msg.SetFieldByName("keikoku_cmd_flg", FlagText(v.keikokuCmdFlg));
    msg.SetFieldByName("keikoku_syosai", std::to_string(v.keikokuSyosai));
    msg.SetFieldByName("over_subject", v.overSubject);
    msg.SetFieldByName("over_body", v.overBody);
    msg.SetFieldByName("over_cmd", v.overCmd);
    msg.SetFieldByName("over_cmd_flg", FlagText(v.overCmdFlg));
    msg.SetFieldByName("over_syosai", std::to_string(v.overSyosai));
    msg.SetFieldByName("release_subject", v.releaseSubject);
    msg.SetFieldByName("release_body", v.releaseBody);
    msg.SetFieldByName("release_cmd", v.releaseCmd);
    msg.SetFieldByName("release_cmd_flg", FlagText(v.releaseCmdFlg));
    msg.SetFieldByName("keikoku_popup", FlagText(v.keikokuPopup));
    msg.SetFieldByName("keikoku_popup_msg", v.keikokuPopupMsg);
    msg.SetFieldByName("popup", FlagText(v.popup));
    msg.SetFieldByName("popup_msg", v.popupMsg);
    msg.SetFieldByName("popup_interval", FlagText(v.popupInterval));
    msg.SetFieldByName("release_popup", FlagText(v.releasePopup));
    msg.SetFieldByName("release_popup_msg", v.releasePopupMsg);
    msg.SetFieldByName("release", FlagText(v.release));
}

std::string MsgFieldCaption(int set, std::string_view column) {
    std::string caption = Cp("メッセージ ") + std::to_string(set) + ": ";
    for (const auto& [name, text] : kCaptions)
        if (name == column) return caption + Cp(text);
    return caption + std::string(column);
}

MessageSets::MessageSets(tarvix::TMlb2& msg, std::vector<std::string>& problems, Source source)
    : source_(source ? std::move(source) : Source([&msg] { return &msg; })) {
    added_ = CompleteMessageTable(msg);
    for (int set = 1; set <= kSets; ++set) MsgFromRow(msg, set + 1, problems);
}

MsgSetValues MessageSets::Shown() const {
    const tarvix::TMlb2* msg = source_();
    if (!msg) return DesignMsgValues();
    std::vector<std::string> ignored;  // reported once, when the sets were loaded
    return MsgFromRow(*msg, shown_ + 1, ignored);
}

MsgSetValues MessageSets::Switch(int set, const MsgSetValues& edited) {
    Store(edited);
    if (set >= 1 && set <= kSets) shown_ = set;
    return source_() ? Shown() : edited;
}

void MessageSets::Store(const MsgSetValues& edited) {
    if (tarvix::TMlb2* msg = source_()) MsgToRow(edited, *msg, shown_ + 1);
}

}  // namespace console
