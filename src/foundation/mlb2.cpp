#include "foundation/mlb2.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "foundation/atomic_file.h"
#include "foundation/sjis.h"

namespace tarvix {

std::string TrimSpaces(std::string_view text) {
    std::size_t b = text.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    std::size_t e = text.find_last_not_of(' ');
    return std::string(text.substr(b, e - b + 1));
}

// ---------------------------------------------------------------------------------------------
// TConcordances

namespace {

std::vector<std::string_view> Chars(std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = sjis::CharLength(s, i);
        out.push_back(s.substr(i, len));
        i += len;
    }
    return out;
}

bool IsDigit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

}  // namespace

bool TConcordances::Match(std::string_view valueText, std::string_view patternText) const {
    const std::string upperValue = sjis::UpperAscii(valueText);
    const std::string upperPattern = sjis::UpperAscii(patternText);
    const auto v = Chars(upperValue);
    const auto p = Chars(upperPattern);
    std::size_t i = 0, j = 0;
    while (j < p.size()) {
        std::string_view c = p[j];
        if (c == "?") {
            if (i >= v.size()) return false;
            ++i, ++j;
        } else if (c == "#") {
            if (i >= v.size() || !IsDigit(v[i])) return false;
            ++i, ++j;
        } else if (c == "*") {
            ++j;
            std::size_t least = 0;
            while (j < p.size() && (p[j] == "*" || p[j] == "?")) ++least, ++j;
            if (v.size() - i < least) return false;
            if (j == p.size()) return true;  // the run takes the rest of the value
            std::size_t k = i + least;
            if (p[j] == "#") {
                while (k < v.size() && !IsDigit(v[k])) ++k;
                if (k == v.size()) return false;
                while (k < v.size() && IsDigit(v[k])) ++k;
            } else {
                while (k < v.size() && v[k] != p[j]) ++k;
                if (k == v.size()) return false;
                ++k;
            }
            i = k;
            ++j;
        } else if (c == "[") {
            std::size_t close = j + 1;
            while (close < p.size() && p[close] != "]") ++close;
            if (close == p.size()) {  // no set after all: a plain "["
                if (i >= v.size() || v[i] != c) return false;
                ++i, ++j;
                continue;
            }
            if (i >= v.size()) return false;
            std::size_t k = j + 1;
            bool negate = k < close && p[k] == "!";
            if (negate) ++k;
            bool in = false;
            for (; k < close; ++k) {
                if (k + 2 < close && p[k + 1] == "-") {
                    in = in || (p[k] <= v[i] && v[i] <= p[k + 2]);
                    k += 2;
                } else {
                    in = in || p[k] == v[i];
                }
            }
            if (in == negate) return false;
            ++i;
            j = close + 1;
        } else {
            if (i >= v.size() || v[i] != c) return false;
            ++i, ++j;
        }
    }
    return i == v.size();
}

// ---------------------------------------------------------------------------------------------
// Fields, rows, cursor

void TMlb2::Clear() {
    fieldNames_.clear();
    fieldTypes_.clear();
    headerFault_ = {};
    ClearRows();
}

void TMlb2::ClearRows() {
    rows_.clear();
    cursor_ = -1;
    bof_ = eof_ = true;
}

int TMlb2::FieldNumber(std::string_view name) const {
    for (std::size_t i = 0; i < fieldNames_.size(); ++i)
        if (sjis::EqualsIgnoreCase(fieldNames_[i], name)) return static_cast<int>(i) + 1;
    return 0;
}

bool TMlb2::AddField(const std::string& name) {
    if (name.find_first_not_of(' ') == std::string::npos) return false;
    if (FieldNumber(name) != 0) return false;
    fieldNames_.push_back(name);
    fieldTypes_.emplace_back(kString);
    for (auto& row : rows_) row.emplace_back();
    return true;
}

bool TMlb2::AppendRow() {
    rows_.emplace_back(fieldNames_.size());
    return Last();
}

bool TMlb2::DeleteRow(int n) {
    if (n < 1 || n > RowCount()) return false;
    rows_.erase(rows_.begin() + (n - 1));
    return true;
}

bool TMlb2::DeleteCurrentRow() {
    int n = RecNo();
    if (!DeleteRow(n)) return false;
    if (n > RowCount()) cursor_ = RowCount() - 1;
    if (rows_.empty()) bof_ = eof_ = true;
    return true;
}

bool TMlb2::First() {
    if (rows_.empty()) {
        cursor_ = -1;
        bof_ = eof_ = true;
        return false;
    }
    cursor_ = 0;
    bof_ = eof_ = false;
    return true;
}

bool TMlb2::Last() {
    if (rows_.empty()) return First();
    cursor_ = RowCount() - 1;
    bof_ = eof_ = false;
    return true;
}

bool TMlb2::Next() {
    if (rows_.empty() || cursor_ >= RowCount() - 1) {
        bof_ = rows_.empty();
        eof_ = true;
        return false;
    }
    ++cursor_;
    bof_ = eof_ = false;
    return true;
}

bool TMlb2::GoToRow(int n) {
    if (n < 1 || n > RowCount()) {
        bof_ = eof_ = true;
        return false;
    }
    cursor_ = n - 1;
    bof_ = eof_ = false;
    return true;
}

std::string TMlb2::GetFieldByName(std::string_view name) const {
    return GetField(FieldNumber(name));
}

bool TMlb2::SetFieldByName(std::string_view name, std::string value) {
    return SetField(FieldNumber(name), std::move(value));
}

std::string TMlb2::GetField(int column) const {
    if (column < 1 || column > FieldCount() || !HasCurrentRow()) return {};
    return rows_[cursor_][column - 1];
}

bool TMlb2::SetField(int column, std::string value) {
    if (column < 1 || column > FieldCount() || !HasCurrentRow()) return false;
    rows_[cursor_][column - 1] = std::move(value);
    return true;
}

std::string TMlb2::GetCell(int column, int row) const {
    if (column < 1 || column > FieldCount() || row < 1 || row > RowCount()) return {};
    return rows_[row - 1][column - 1];
}

TMlb2::Row* TMlb2::RowObject(int index) {
    return index >= 0 && index < RowCount() ? &rows_[index] : nullptr;
}

const TMlb2::Row* TMlb2::RowObject(int index) const {
    return index >= 0 && index < RowCount() ? &rows_[index] : nullptr;
}

bool TMlb2::CompareField(std::string_view name, std::string_view op, std::string_view value) const {
    const std::string cell = GetFieldByName(name);
    const std::string_view c = cell;
    if (op == "<") return c < value;
    if (op == ">") return c > value;
    if (op == "=") return c == value;
    if (op == "<=") return c <= value;
    if (op == ">=") return c >= value;
    if (sjis::EqualsIgnoreCase(op, "LIKE")) return matcher_.Match(c, value);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Sort

bool TMlb2::SortRange(std::string_view name, bool ascending, int first, int last) {
    if (first < 1 || first >= last || last > RowCount()) return false;
    int column = FieldNumber(name);
    if (column == 0) throw std::out_of_range("List index out of bounds (-1)");
    QuickSort(column - 1, ascending, first - 1, last - 1);
    return true;
}

bool TMlb2::Sort(std::string_view name, bool ascending) {
    return SortRange(name, ascending, 1, RowCount());
}

// Hoare partition with the middle row's value as pivot. The order of equal keys after a sort
// is visible to the programs, so this must stay exactly this algorithm.
void TMlb2::QuickSort(int column, bool ascending, int left, int right) {
    int i = left, j = right;
    const std::string pivot = rows_[(left + right) / 2][column];
    auto cell = [&](int r) -> std::string_view { return rows_[r][column]; };
    do {
        if (ascending) {
            while (cell(i) < pivot) ++i;
            while (pivot < cell(j)) --j;
        } else {
            while (cell(i) > pivot) ++i;
            while (pivot > cell(j)) --j;
        }
        if (i <= j) {
            std::swap(rows_[i], rows_[j]);
            ++i;
            --j;
        }
    } while (i <= j);
    if (left < j) QuickSort(column, ascending, left, j);
    if (i < right) QuickSort(column, ascending, i, right);
}

// ---------------------------------------------------------------------------------------------
// Writer

namespace {

// The enciphered form doubles and undoes quotes a whole character at a time. One pass each, so a
// cell of many quotes costs no more than its length.
std::string Doubled(std::string_view cell, char quote) {
    std::string out;
    out.reserve(cell.size() + 2);
    for (std::size_t i = 0; i < cell.size();) {
        std::size_t len = sjis::CharLength(cell, i);
        out.append(cell, i, len);
        if (len == 1 && cell[i] == quote) out += quote;
        i += len;
    }
    return out;
}

std::string Undoubled(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == quote && i + 1 < text.size() && text[i + 1] == quote) {
            out += quote;
            i += 2;
            continue;
        }
        std::size_t len = sjis::CharLength(text, i);
        out.append(text, i, len);
        i += len;
    }
    return out;
}

// The reader takes every quote byte for a quote, even after a stray lead byte, so the writer of a
// plain file doubles every one of them. A quote is never the second byte of a CP932 character:
// for valid text this is the same as doubling whole characters.
std::string DoubledBytes(std::string_view cell, char quote) {
    std::string out;
    out.reserve(cell.size() + 2);
    for (char c : cell) {
        out += c;
        if (c == quote) out += c;
    }
    return out;
}

}  // namespace

std::string TMlb2::SaveToString() const {
    std::string out;
    if (fieldNames_.empty()) return out;
    const std::string q(1, QuoteChar);
    for (std::size_t i = 0; i < fieldNames_.size(); ++i) {
        if (i > 0) out += Separator;
        out += q + fieldNames_[i] + q;
    }
    out += "\r\n";
    TextCipher cipher(PassPhrase);
    for (const Row& row : rows_) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += Separator;
            const std::string& cell = row[i];
            if (Encrypted) {
                // Every cell, whatever its type: a raw cell here would be deciphered into
                // garbage by the next load.
                std::string sealed = cipher.Encrypt(Doubled(cell, '"'));
                // The cipher gives "" when the crypto library refuses it (FIPS mode): writing
                // that would empty every cell of the file.
                if (sealed.empty() && !cell.empty())
                    throw std::system_error(std::make_error_code(std::errc::not_supported),
                                            "text cipher unavailable");
                out += q + sealed + q;
            } else if (fieldTypes_[i] == kString ||
                       cell.find_first_of(std::string{Separator, QuoteChar, '\r', '\n'}) !=
                           std::string::npos) {
                // A raw cell holding a separator, quote or line break would split the row.
                out += q + DoubledBytes(cell, QuoteChar) + q;
            } else {
                out += cell;
            }
        }
        out += "\r\n";
    }
    return out;
}

namespace {

// An flock held for the lifetime of the object.
class FileLock {
  public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    // False when another open file holds a conflicting lock.
    bool Take(int fd, bool exclusive) {
        fd_ = fd;
        while (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

bool SameFile(int fd, const std::string& path) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

bool TMlb2::SaveToFile(const std::string& linkOrFile) const {
    std::string bytes = SaveToString();
    // A settings file may be a symbolic link: replace its target, keep the link.
    const std::string fileName = FollowFinalLinks(linkOrFile);
    FileLock lock;
    int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno != ENOENT)
        throw std::system_error(errno, std::generic_category(), fileName);
    if (fd >= 0 && !lock.Take(fd, true))
        throw std::system_error(EBUSY, std::generic_category(), fileName + ": in use");
    WriteFileAtomically(fileName, bytes);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reader

// Bytes of an open file through a 1000-byte block buffer, with one byte of lookahead. A read
// error counts as the end of the file.
class BlockReader {
  public:
    explicit BlockReader(int fd) : fd_(fd) {}
    // Bytes already in memory, handed out as the file's blocks would be.
    explicit BlockReader(std::string_view bytes) : memory_(bytes), fromMemory_(true) {}
    int Next() {
        if (!Fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_++]);
    }
    int Peek() {
        if (!Fill()) return -1;
        return static_cast<unsigned char>(buffer_[pos_]);
    }

  private:
    bool Fill() {
        if (pos_ < count_) return true;
        if (ended_) return false;
        for (;;) {
            ssize_t n;
            if (fromMemory_) {
                n = static_cast<ssize_t>(std::min(memory_.size(), sizeof buffer_));
                memory_.copy(buffer_, static_cast<std::size_t>(n));
                memory_.remove_prefix(static_cast<std::size_t>(n));
            } else {
                n = read(fd_, buffer_, sizeof buffer_);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended_ = true;
                return false;
            }
            pos_ = 0;
            count_ = static_cast<int>(n);
            return true;
        }
    }

    int fd_ = -1;
    std::string_view memory_;
    bool fromMemory_ = false;
    char buffer_[1000];
    int pos_ = 0;
    int count_ = 0;
    bool ended_ = false;
};

namespace {

enum class CellEnd { Separator, LineEnd, FileEnd };

struct Cell {
    std::string text;
    bool quoted = false;
    CellEnd end = CellEnd::FileEnd;
};

Cell ReadCell(BlockReader& in, unsigned char quote, unsigned char separator) {
    Cell cell;
    bool inQuotes = false;
    for (;;) {
        int c = in.Next();
        if (c < 0) {
            cell.end = CellEnd::FileEnd;
            return cell;
        }
        if (!inQuotes) {
            if (c == quote) {
                inQuotes = true;
                cell.quoted = true;
            } else if (c == '\n') {
                // dropped outside quotes
            } else if (c == separator) {
                cell.end = CellEnd::Separator;
                return cell;
            } else if (c == '\r') {
                cell.end = CellEnd::LineEnd;
                return cell;
            } else {
                cell.text += static_cast<char>(c);
            }
        } else if (c == quote) {
            if (in.Peek() == quote) {
                in.Next();
                cell.text += static_cast<char>(c);
            } else {
                inQuotes = false;
            }
        } else {
            cell.text += static_cast<char>(c);
        }
    }
}

}  // namespace

void TMlb2::ReadFrom(BlockReader& in, TextCipher& cipher) {
    Clear();
    undeciphered_ = 0;
    firstUndecipheredRow_ = 0;
    const auto quote = static_cast<unsigned char>(QuoteChar);
    const auto separator = static_cast<unsigned char>(Separator);

    Cell cell;
    for (int column = 1;; ++column) {
        cell = ReadCell(in, quote, separator);
        const bool single = column == 1 && cell.end != CellEnd::Separator;
        if (!AddField(cell.text) && headerFault_.column == 0 && !(single && cell.text.empty()))
            headerFault_ = {column, FieldNumber(cell.text), cell.text};
        if (cell.end != CellEnd::Separator) break;
    }
    // A first line without a field name gives no rows.
    if (cell.end == CellEnd::FileEnd || fieldNames_.empty()) return;

    for (;;) {
        int column = 1;
        for (;; ++column) {
            cell = ReadCell(in, quote, separator);
            if (cell.end == CellEnd::FileEnd && column == 1 && cell.text.empty() && !cell.quoted)
                return;  // the file ended right after a line end
            if (column == 1) {
                AppendRow();
                // Column 1's type follows the first cell of each line.
                if (!cell.text.empty())
                    fieldTypes_[0] = cell.quoted ? kString : kFloat;
                else if (!cell.quoted)
                    fieldTypes_[0] = kString;
            }
            if (!cell.text.empty() && column <= FieldCount()) {
                std::string& target = rows_.back()[column - 1];
                if (Encrypted) {
                    bool exact = false;
                    std::string plain = cipher.Decrypt(cell.text, exact);
                    // Only a cell the writer made enciphers back to itself: anything else (a
                    // plain text, a broken cell) reads as meaningless bytes or as empty.
                    if (!exact) {
                        if (undeciphered_++ == 0) firstUndecipheredRow_ = RowCount();
                    }
                    target = Undoubled(plain, '"');
                } else
                    target = std::move(cell.text);
            }
            if (cell.end != CellEnd::Separator) break;
        }
        if (cell.end == CellEnd::FileEnd) return;
    }
}

bool TMlb2::LoadFromFile(const std::string& fileName) {
    // Without the cipher every cell would load empty, and the next save would keep it so.
    TextCipher cipher(PassPhrase);
    if (Encrypted && !cipher.Ready()) return false;
    // A writer replaces the file by renaming a new one over it; when that happened between our
    // open and our lock, read the new file instead.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FileLock lock;
        int fd = open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return false;
        struct stat st;
        if (!lock.Take(fd, false) || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        if (attempt < 2 && !SameFile(fd, fileName)) continue;
        BlockReader in(fd);
        ReadFrom(in, cipher);
        return true;
    }
    return false;
}

bool TMlb2::LoadFromBytes(std::string_view bytes) {
    TextCipher cipher(PassPhrase);
    if (Encrypted && !cipher.Ready()) return false;
    BlockReader in(bytes);
    ReadFrom(in, cipher);
    return true;
}

}  // namespace tarvix
