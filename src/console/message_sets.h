// The message sets 1 to 9 as the three message pages show them, and the switch between sets.
//
//   MessageSets sets(msgTable);            // completes the table to ten sets, shows set 1
//   MsgSetValues shown = sets.Shown();     // what the pages show
//   shown = sets.Switch(4, editedValues);  // stores the edits of the shown set, shows set 5
//   sets.Store(editedValues);              // before a save: the shown set's edits into its row
//
// Set n is the row whose msg_no reads as n (the first, as the service takes it); the row of set 0
// is never shown or changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/mlb2.h"

namespace console {

struct MsgSetValues {
    std::string keikokuSubject, keikokuBody, keikokuCmd;
    bool keikokuCmdFlg = false;
    int keikokuSyosai = 0;  // item of RdoKeikokuSyosai: 0 する, 1 しない
    std::string overSubject, overBody, overCmd;
    bool overCmdFlg = false;
    int overSyosai = 0;
    bool release = false;
    std::string releaseSubject, releaseBody, releaseCmd;
    bool releaseCmdFlg = false;
    bool keikokuPopup = false;
    std::string keikokuPopupMsg;
    bool popup = false;
    std::string popupMsg;
    bool popupInterval = false;
    bool releasePopup = false;
    std::string releasePopupMsg;

    bool operator==(const MsgSetValues&) const = default;
};

// The form's design values: the default subjects and bodies, everything else off or empty.
MsgSetValues DesignMsgValues();

// Which controls the check boxes leave enabled (the command edits of the warning and
// over-limit panels and their "...." buttons are always enabled).
struct MsgEnabling {
    bool keikokuMail = true;  // subject, body, detail radios, Default, Clear
    bool overMail = true;
    bool releaseControls = true;  // command edit, "....", command-only box
    bool releaseMail = true;      // subject, body, Default, Clear
    bool keikokuPopupText = true;
    bool popupText = true;  // the memo and ChkPopMail
    bool releasePopupText = true;
    bool operator==(const MsgEnabling&) const = default;
};
MsgEnabling EnablingOf(const MsgSetValues& v);

// Adds every set "0" to "9" the table lacks, as a set that sends nothing, and sorts the table on
// msg_no; a table without fields gets them. `defaultTexts`: the added sets hold the default
// subjects and bodies, ready for use; otherwise no text at all (the sets of a file that could
// not be read, which the service does not have). The number of sets added.
int CompleteMessageTable(tarvix::TMlb2& msg, bool defaultTexts = true);

// The values of row `row` (from 1). A detail value other than "0" or "1" gives the default
// ("1", no breakdown) and the caption of the field in `problems`.
MsgSetValues MsgFromRow(const tarvix::TMlb2& msg, int row, std::vector<std::string>& problems);
// Writes the 22 cells other than msg_no into row `row`.
void MsgToRow(const MsgSetValues& v, tarvix::TMlb2& msg, int row);

// The row (from 1) of set `set`: the first whose msg_no reads as that number; 0 when none.
int SetRow(const tarvix::TMlb2& msg, int set);

// Caption of a message column in messages, with its set: "メッセージ 3: 件名（Subject)".
std::string MsgFieldCaption(int set, std::string_view column);

class MessageSets {
  public:
    static constexpr int kSets = 9;
    // Where the table is found at each step; null when it is gone (its server was removed).
    using Source = std::function<tarvix::TMlb2*()>;

    // Completes `msg` (see CompleteMessageTable) and shows set 1. `problems` gets the cells of
    // every set that do not convert. Later steps find the table through `source` (by default
    // `msg` itself).
    MessageSets(tarvix::TMlb2& msg, std::vector<std::string>& problems, Source source = {});

    int shownSet() const { return shown_; }  // 1..9
    MsgSetValues Shown() const;

    // Stores `edited` as the shown set and shows `set` (1..9). Without a table the shown set
    // changes and `edited` stays shown.
    MsgSetValues Switch(int set, const MsgSetValues& edited);
    void Store(const MsgSetValues& edited);

    int added() const { return added_; }

  private:
    Source source_;
    int shown_ = 1;
    int added_ = 0;
};

}  // namespace console
