/*
 * Converts between rows of the message table and the flat values the three message pages edit, and
 * keeps track of which set (1 to 9) those pages show. The table is first completed to sets 0 to 9
 * so that every later lookup by SetRow finds a row. MessageSets reaches the table through its
 * source callback at every step rather than holding it, so a table that has gone yields the design
 * values. A switch always writes the shown set's edits back into that set's row before another set
 * is read.
 */
#include "console/message_sets.h"

#include <set>

#include "console/cp932_text.h"
#include "console/table_columns.h"
#include "foundation/settings_rows.h"
#include "foundation/settings_tables.h"

namespace console {

namespace {

using tarvix::SettingsTable;

// Captions used by MsgFieldCaption, keyed by column name; a column not listed here is shown under
// its raw name.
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

// All three subjects share one default text, while each body has its own default by message kind.
MsgSetValues DesignMsgValues() {
    MsgSetValues v;
    v.keikokuSubject = v.overSubject = v.releaseSubject = tarvix::DefaultMessageSubject();
    v.keikokuBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Warning);
    v.overBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Over);
    v.releaseBody = tarvix::DefaultMessageBody(tarvix::MessageKind::Release);
    return v;
}

// A command-only box turns off its own mail controls. The release mail needs both the release box
// on and its command box off. For example, release on with releaseCmdFlg on gives releaseControls
// true and releaseMail false.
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

int CompleteMessageTable(tarvix::TMlb2& msg, bool defaultTexts) {
    // Columns are ensured before reading, so that ReadMessageSets and the column loop below see
    // the full field list.
    EnsureColumns(msg, SettingsTable::Message);
    // A set is there when a row's msg_no reads as its number, as the service finds it (" 3").
    std::set<std::int64_t> present;
    for (const tarvix::MessageSet& set : tarvix::ReadMessageSets(msg))
        if (const auto number = tarvix::MessageSetNumber(set.msg_no)) present.insert(*number);

    // A set added here sends nothing: the flags of set 0.
    const auto columns = tarvix::Columns(SettingsTable::Message);
    // The default row of set 0 is used as an overlay. Each cell it fills replaces the cell of the
    // added set's own defaults, and each cell it leaves empty keeps them.
    const auto silent = tarvix::DefaultRow(SettingsTable::Message, 0);
    int added = 0;
    // Set 0 is included here, although MessageSets never shows it. For example, a table holding
    // only " 3" and "5" gets eight sets added.
    for (int set = 0; set <= 9; ++set) {
        if (present.count(set)) continue;
        auto cells = tarvix::DefaultRow(SettingsTable::Message, defaultTexts ? set : 0);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == "msg_no") {
                cells[i] = std::to_string(set);
            } else if (!silent[i].empty()) {
                cells[i] = silent[i];
            }
        }
        // The row is appended at the end and then written, so RowCount() - 1 is the new row. The
        // sort runs only once, after all rows are added.
        msg.AppendRow();
        tarvix::WriteMessageSet(msg, msg.RowCount() - 1,
                                ViewOfCells<tarvix::MessageSet>(SettingsTable::Message, cells));
        ++added;
    }
    tarvix::SortMessageSets(msg);
    return added;
}

MsgSetValues MsgFromRow(const tarvix::TMlb2& msg, int row, std::vector<std::string>& problems) {
    // `row` counts from 1, while ReadMessageSet takes a 0-based index.
    const tarvix::MessageSet m = tarvix::ReadMessageSet(msg, row - 1);
    // The set number serves only for problem captions. When msg_no does not read as a number, the
    // number falls back to the row's position.
    const int set = static_cast<int>(tarvix::MessageSetNumber(m.msg_no).value_or(row - 1));
    // The breakdown radios: off is item 0 (with), on item 1 (without, also for any other text).
    auto detail = [&](const tarvix::Flag& syosai, std::string_view column) {
        if (syosai.IsOff()) return 0;
        if (!syosai.IsOn()) problems.push_back(MsgFieldCaption(set, column));
        return 1;
    };
    MsgSetValues v;
    v.keikokuSubject = m.warning.subject;
    v.keikokuBody = m.warning.body;
    v.keikokuCmd = m.warning.command;
    // The command-only box is the negation of SendsMail for each of the three mails.
    v.keikokuCmdFlg = !m.warning.SendsMail();
    v.keikokuSyosai = detail(m.warning.syosai, "keikoku_syosai");
    v.overSubject = m.over.subject;
    v.overBody = m.over.body;
    v.overCmd = m.over.command;
    v.overCmdFlg = !m.over.SendsMail();
    v.overSyosai = detail(m.over.syosai, "over_syosai");
    v.releaseSubject = m.release.subject;
    v.releaseBody = m.release.body;
    v.releaseCmd = m.release.command;
    v.releaseCmdFlg = !m.release.SendsMail();
    v.keikokuPopup = m.warning.popup.IsOn();
    v.keikokuPopupMsg = m.warning.popup_msg;
    v.popup = m.over.popup.IsOn();
    v.popupMsg = m.over.popup_msg;
    v.popupInterval = m.popup_interval.IsOn();
    v.releasePopup = m.release.popup.IsOn();
    v.releasePopupMsg = m.release.popup_msg;
    v.release = m.release_mail.IsOn();
    return v;
}

void MsgToRow(const MsgSetValues& v, tarvix::TMlb2& msg, int row) {
    // Reads the row before writing it, so msg_no and any cell these values don't cover keep their
    // contents. A nonzero detail item is stored as on.
    tarvix::MessageSet m = tarvix::ReadMessageSet(msg, row - 1);  // keeps msg_no
    m.warning.subject = v.keikokuSubject;
    m.warning.body = v.keikokuBody;
    m.warning.command = v.keikokuCmd;
    m.warning.cmd_flg.Set(v.keikokuCmdFlg);
    m.warning.syosai.Set(v.keikokuSyosai != 0);
    m.over.subject = v.overSubject;
    m.over.body = v.overBody;
    m.over.command = v.overCmd;
    m.over.cmd_flg.Set(v.overCmdFlg);
    m.over.syosai.Set(v.overSyosai != 0);
    m.release.subject = v.releaseSubject;
    m.release.body = v.releaseBody;
    m.release.command = v.releaseCmd;
    m.release.cmd_flg.Set(v.releaseCmdFlg);
    m.warning.popup.Set(v.keikokuPopup);
    m.warning.popup_msg = v.keikokuPopupMsg;
    m.over.popup.Set(v.popup);
    m.over.popup_msg = v.popupMsg;
    m.popup_interval.Set(v.popupInterval);
    m.release.popup.Set(v.releasePopup);
    m.release.popup_msg = v.releasePopupMsg;
    m.release_mail.Set(v.release);
    tarvix::WriteMessageSet(msg, row - 1, m);
}

std::string MsgFieldCaption(int set, std::string_view column) {
    // For example, MsgFieldCaption(3, "other") yields the prefix for set 3 followed by "other",
    // appended unconverted.
    std::string caption = Cp("メッセージ ") + std::to_string(set) + ": ";
    for (const auto& [name, text] : kCaptions)
        if (name == column) return caption + Cp(text);
    return caption + std::string(column);
}

MessageSets::MessageSets(tarvix::TMlb2& msg, std::vector<std::string>& problems, Source source)
    : source_(source ? std::move(source) : Source([&msg] { return &msg; })) {
    added_ = CompleteMessageTable(msg);
    // Reads each shown set once only to collect its problems; the values themselves are discarded.
    for (int set = 1; set <= kSets; ++set) MsgFromRow(msg, SetRow(msg, set), problems);
}

// MessageSetRow's 0-based index is shifted to count from 1. The `row - 1` in MsgFromRow and
// MsgToRow undoes this shift.
int SetRow(const tarvix::TMlb2& msg, int set) { return tarvix::MessageSetRow(msg, set) + 1; }

MsgSetValues MessageSets::Shown() const {
    const tarvix::TMlb2* msg = source_();
    if (!msg) return DesignMsgValues();
    std::vector<std::string> ignored;  // reported once, when the sets were loaded
    return MsgFromRow(*msg, SetRow(*msg, shown_), ignored);
}

// For example, with set 2 shown, Switch(4, e) writes e into set 2's row and returns set 4's
// values. Switch(0, e) still stores e, but set 2 stays shown.
MsgSetValues MessageSets::Switch(int set, const MsgSetValues& edited) {
    Store(edited);
    if (set >= 1 && set <= kSets) shown_ = set;
    return source_() ? Shown() : edited;
}

void MessageSets::Store(const MsgSetValues& edited) {
    // Without a table, nothing is stored.
    if (tarvix::TMlb2* msg = source_()) MsgToRow(edited, *msg, SetRow(*msg, shown_));
}

}  // namespace console
