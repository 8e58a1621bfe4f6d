// Typed views of the rows of the three settings tables, bound to the columns by name.
//
//   tarvix::MessageSet set = tarvix::ReadMessageSet(msgs, 3);
//   if (set.over.popup.IsOn()) ...
//   tarvix::UserEntry user = tarvix::ReadUserEntry(users, row);
//   user.over_flg.Set(true);
//   tarvix::WriteUserEntry(users, row, user);
//
// A view holds every cell as the row holds it: a write puts back the same bytes it read, so a
// read and a write change nothing but what the caller changed. A column the table lacks reads
// as "" and is not written. Numbers and choices stay texts here; their readers parse them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/mlb2.h"
#include "foundation/whole_number.h"

namespace tarvix {

// A cell that holds "1" (on) or "0" (off). Any other text is neither and stays as it is, so the
// callers that treat such a cell as on (IsOff false) and those that treat it as off (IsOn false)
// keep doing so.
struct Flag {
    std::string text;
    static bool IsOn(std::string_view cell) { return cell == "1"; }
    static bool IsOff(std::string_view cell) { return cell == "0"; }
    bool IsOn() const { return IsOn(text); }
    bool IsOff() const { return IsOff(text); }
    void Set(bool on) { text = on ? "1" : "0"; }
};

// A row of quota.csv.
struct UserEntry {
    std::string user_name;
    std::string user_alias;
    std::string dir_name;
    std::string dir_max;      // whole number in the unit
    std::string dir_keikoku;  // warning size, whole number in the unit
    std::string dir_now;      // last measured size in the unit
    std::string tani;         // the unit
    std::string mail_addr;
    Flag security_flg;   // take away writing while over the maximum
    Flag keikoku_flg;    // the warning was given
    Flag over_flg;       // over the maximum
    Flag owner_flg;      // count only the files the user owns
    std::string msg_no;  // the message set

    // What the cells mean, in every program (see the functions below for the sizes and the set).
    bool OwnerOnly() const { return owner_flg.IsOn(); }
    std::optional<SizeUnit> Unit() const { return SizeUnit::OfTani(tani); }
    // Whether the quota check takes the entry: its maximum and warning size are sizes
    // (SizeCell), its unit and message set numbers. Any other entry the check leaves alone, so
    // it has no maximum to any program.
    bool Checked() const;
    // The over notice was given: over_flg holds "1" (any other text is not).
    bool OverNoticed() const { return OverNoticed(over_flg.text); }
    static bool OverNoticed(std::string_view overFlg) { return Flag::IsOn(overFlg); }
};

// What a message set says for one notice: warning, over or release.
struct NoticeRecord {
    std::string subject;
    std::string body;     // memo text, CR LF line ends
    std::string command;  // run with every notice of this kind when not empty
    Flag cmd_flg;         // off: the mail is sent; on: no mail
    Flag syosai;          // off: the mail ends with the usage breakdown (release: no column)
    Flag popup;           // a pop-up is shown
    std::string popup_msg;

    // What the cells mean, in every program: the service's reading when it sends a notice.
    bool SendsMail() const { return cmd_flg.IsOff(); }  // any text but "0": no mail
};

// A row of msg.csv.
struct MessageSet {
    std::string msg_no;
    NoticeRecord warning;  // keikoku_*
    NoticeRecord over;     // over_*, popup, popup_msg
    NoticeRecord release;  // release_*
    Flag popup_interval;   // the over pop-up comes again with every mail time
    Flag release_mail;     // column "release": a release sends its mail
};

// The row of env.csv.
struct Environment {
    std::string smtp_svr;
    std::string smtp_port;
    Flag ssl_flg;
    std::string ssl_kind;
    std::string ssl_user;
    std::string ssl_passwd;
    Flag pop_flg;
    std::string pop_server;
    std::string pop_port;
    std::string pop_user;
    std::string pop_passwd;
    std::string admin_mail_addr;
    Flag admin_mail_flg;
    std::string from_mail_addr;
    std::string mail;
    std::string mail_every;
    std::string mail_interval;
    std::string mail_interval_time;
    std::string report;
    std::string report_every;
    std::string report_interval;
    std::string report_interval_time;
    std::string check;
    std::string check_every;
    std::string check_interval;
    std::string check_interval_time;
    std::string cpu;
    Flag check_recursive;  // on: restrict the folders only

    // What the flag and mode cells mean, in every program: the service's reading when it checks.
    bool PopBeforeSmtp() const { return !pop_flg.IsOff(); }      // any text but "0"
    bool UseSsl() const { return !ssl_flg.IsOff(); }             // any text but "0"
    bool FoldersOnly() const { return !check_recursive.IsOff(); }  // any text but "0"
    bool AdminCopy() const;  // admin_mail_flg holds the number 1 (" 1" too)
    // The mode cells `check`, `mail` and `report` as numbers (kScheduleNumber, so " 1" is 1);
    // nullopt for a cell that is none.
    static std::optional<int> ModeCode(std::string_view cell);
    // A schedule's `_every` and `_interval` cells as numbers, by the same rule; the range each
    // takes is the schedule's to check.
    static std::optional<int> ScheduleNumber(std::string_view cell) { return ModeCode(cell); }
    // `cpu` (0 high, 1 normal, 2 idle) and `ssl_kind` (0 STARTTLS, 1 TLS from the start): one
    // digit and nothing else, as the service has always chosen by them (" 2" and "02" are no
    // code, so the priority stays normal and the mail takes STARTTLS); nullopt for any other text.
    static std::optional<int> CpuCode(std::string_view cell);
    static std::optional<int> SslKindCode(std::string_view cell);
};

// A view's columns found once in a table, for passes over many of its rows. Cells a row lacks
// read as "" and are not written.
template <class View>
class RowBinding {
  public:
    explicit RowBinding(const TMlb2& table);
    View Read(const TMlb2::Row& row) const;
    void Write(TMlb2::Row& row, const View& view) const;
    // Writes only the cells where `after` differs from `before` (the row as it was read), so a
    // pass that changes two flags leaves the other cells as whoever wrote them last.
    void WriteChanges(TMlb2::Row& row, const View& before, const View& after) const;

    // One column of the view, found once, for a look at one cell of each of many rows.
    class Column {
      public:
        // The row's cell; null when the row or the table lacks it.
        const std::string* In(const TMlb2::Row& row) const {
            return position_ >= 0 && static_cast<std::size_t>(position_) < row.size()
                       ? &row[static_cast<std::size_t>(position_)]
                       : nullptr;
        }
        std::string* In(TMlb2::Row& row) const {
            return const_cast<std::string*>(In(static_cast<const TMlb2::Row&>(row)));
        }

      private:
        friend class RowBinding;
        explicit Column(int position) : position_(position) {}
        int position_;
    };
    Column ColumnOf(Flag View::*member) const;
    Column ColumnOf(std::string View::*member) const;

  private:
    Column ColumnAt(const void* probeMember) const;
    std::vector<Column> columns_;  // in binding order
};

extern template class RowBinding<UserEntry>;
extern template class RowBinding<MessageSet>;
extern template class RowBinding<Environment>;

// Row `index` (from 0) of `table` as a view; a row out of range reads as empty cells.
// Write puts the view into the row; a row out of range is left alone.
UserEntry ReadUserEntry(const TMlb2& table, int index);
void WriteUserEntry(TMlb2& table, int index, const UserEntry& entry);
MessageSet ReadMessageSet(const TMlb2& table, int index);
void WriteMessageSet(TMlb2& table, int index, const MessageSet& set);
Environment ReadEnvironment(const TMlb2& table, int index = 0);
void WriteEnvironment(TMlb2& table, int index, const Environment& environment);

// Puts the message sets in the order of their numbers (MessageSetNumber, so " 3" is set 3 and
// set 10 follows set 9), the order the console shows them in. The sort is stable, so of two rows
// with one number the one FindMessageSet takes stays first; rows whose msg_no is no number go
// last. A table without the column stays as it is.
void SortMessageSets(TMlb2& table);

// A size cell (dir_max, dir_keikoku, dir_now): a whole number of the entry's unit by
// kCheckCellNumber. nullopt for a cell that is no number and for a negative one, which no
// program takes as a size (a negative maximum would restrict the folder at once).
std::optional<std::int64_t> SizeCell(std::string_view cell);

// A msg_no cell: the number of the entry's message set (kCheckCellNumber); nullopt when none.
std::optional<std::int64_t> MessageSetNumber(std::string_view cell);

// The set whose own msg_no is `number`, wherever it stands in the table (a network write keeps
// the client's order); null when there is none.
const MessageSet* FindMessageSet(const std::vector<MessageSet>& sets, std::int64_t number);

// The row (index from 0) of the set whose own msg_no is `number`, the first such as
// FindMessageSet takes it; -1 when there is none.
int MessageSetRow(const TMlb2& table, std::int64_t number);

// Every row of a table, in order.
std::vector<UserEntry> ReadUserEntries(const TMlb2& table);
std::vector<MessageSet> ReadMessageSets(const TMlb2& table);

}  // namespace tarvix
