// TMlb2: the in-memory table behind every settings file, exchange file and table on the wire.
//
//   tarvix::TMlb2 t;
//   t.Separator = ',';                 // every user sets "," (the default is ";")
//   t.Encrypted = true;                // settings files: every cell enciphered with PassPhrase
//   if (!t.LoadFromFile(path)) ...     // false: missing, unreadable or locked by another program
//   for (bool ok = t.First(); ok; ok = t.Next()) use(t.GetFieldByName("user_name"));
//   t.AppendRow(); t.SetFieldByName("msg_no", "3");
//   t.SaveToFile(path);                // throws std::system_error; the old file stays whole
//
// Rows and columns are counted from 1. Cells are CP932 bytes and are never converted; file
// names are operating-system paths. Field names compare without regard to ASCII letter case.
// Access by an absent name, a column or row out of range, or with no current row gives "" or
// false, never an error; only the sort throws (std::out_of_range) for an absent field.
//
// Loading takes a shared advisory lock (flock) and saving an exclusive one on the file, so the
// system's programs never read a file another one is replacing; saving replaces the file
// atomically with mode 0600. A table has no lock of its own: share it between threads only
// behind the owner's mutex.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/cipher.h"

namespace tarvix {

// The text without leading and trailing spaces (0x20 only; tabs stay).
std::string TrimSpaces(std::string_view text);

// The wildcard matcher behind the "LIKE" operator of TMlb2::CompareField. Letter case is
// ignored (ASCII letters only), spaces are kept, and the pattern is walked once without
// backtracking: "?" any one character, "#" one digit, "[a-c!]" a set ("!" first negates),
// "*" (with the "*" and "?" right after it) everything up to and including the next pattern
// character, or the rest of the value at the end of the pattern.
class TConcordances {
  public:
    bool Match(std::string_view value, std::string_view pattern) const;
};

class BlockReader;

class TMlb2 {
  public:
    using Row = std::vector<std::string>;

    static constexpr std::string_view kString = "STRING";  // quoted text cell
    static constexpr std::string_view kFloat = "FLOAT";    // raw cell

    TMlb2() = default;

    // Format settings; callers set them directly.
    bool Encrypted = false;
    char QuoteChar = '"';
    char Separator = ';';
    std::string PassPhrase{kSettingsPassPhrase};

    // Files. LoadFromFile replaces fields and rows and leaves the cursor on the last row; it
    // returns false (table unchanged) when the file cannot be opened or is locked by a writer,
    // or when the table is enciphered and the crypto library refuses the cipher.
    // SaveToFile replaces the file (through a symbolic link: its target) and returns true or
    // throws std::system_error (also when it cannot encipher); it
    // never changes the table.
    bool LoadFromFile(const std::string& fileName);
    bool SaveToFile(const std::string& fileName) const;
    // LoadFromFile's reading of bytes already in memory.
    bool LoadFromBytes(std::string_view bytes);
    // Cells of the last load, in an enciphered table, that were not made by the cipher with this
    // pass phrase (they load as meaningless bytes or empty), and the row (from 1) of the first.
    int UndecipheredCells() const { return undeciphered_; }
    int FirstUndecipheredRow() const { return firstUndecipheredRow_; }
    // The first name of the last load's first line that leaves its column out: one an earlier
    // name already gave (letter case ignored) or an empty one. Cells are read by position, so
    // every later cell of a row would go to the name before it: a reader refuses such a file.
    struct HeaderFault {
        int column = 0;  // its place in the line (from 1); 0 when the line has none
        int first = 0;   // the place of the earlier name; 0 for an empty name
        std::string name;
    };
    const HeaderFault& FirstHeaderFault() const { return headerFault_; }
    // The bytes SaveToFile writes (throws as it does when a cell cannot be enciphered).
    std::string SaveToString() const;

    void Clear();
    void ClearRows();

    // Fields.
    bool AddField(const std::string& name);
    int FieldCount() const { return static_cast<int>(fieldNames_.size()); }
    const std::vector<std::string>& FieldNames() const { return fieldNames_; }
    const std::vector<std::string>& FieldTypes() const { return fieldTypes_; }
    // Column number (from 1) of a field, 0 when there is none.
    int FieldNumber(std::string_view name) const;

    // Rows and cursor.
    int RowCount() const { return static_cast<int>(rows_.size()); }
    bool IsEmpty() const { return rows_.empty(); }
    const std::vector<Row>& Rows() const { return rows_; }
    bool AppendRow();
    bool DeleteRow(int n);
    bool DeleteCurrentRow();
    int RecNo() const { return cursor_ + 1; }
    bool First();
    bool Last();
    bool Next();
    bool GoToRow(int n);
    bool Bof() const { return bof_; }
    bool Eof() const { return eof_; }

    // Cells.
    std::string GetFieldByName(std::string_view name) const;
    bool SetFieldByName(std::string_view name, std::string value);
    std::string GetField(int column) const;
    bool SetField(int column, std::string value);
    std::string GetCell(int column, int row) const;
    // Row by index from 0, nullptr when out of range.
    Row* RowObject(int index);
    const Row* RowObject(int index) const;

    // Compares the current row's cell with `value`: "<", ">", "=", "<=", ">=" by byte order,
    // "LIKE" (any case) by TConcordances; any other operator gives false.
    bool CompareField(std::string_view name, std::string_view op, std::string_view value) const;

    // Quicksort of rows first..last on a field by byte order ("10" before "9"); not stable, and
    // the cursor keeps its index. False unless 1 <= first < last <= RowCount.
    bool SortRange(std::string_view name, bool ascending, int first, int last);
    bool Sort(std::string_view name, bool ascending);

  private:
    bool HasCurrentRow() const { return cursor_ >= 0 && cursor_ < RowCount(); }
    void QuickSort(int column, bool ascending, int left, int right);
    void ReadFrom(BlockReader& in, TextCipher& cipher);

    std::vector<std::string> fieldNames_;
    std::vector<std::string> fieldTypes_;
    std::vector<Row> rows_;
    int cursor_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    TConcordances matcher_;
    int undeciphered_ = 0;
    int firstUndecipheredRow_ = 0;
    HeaderFault headerFault_;
};

}  // namespace tarvix
