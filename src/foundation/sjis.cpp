#include "foundation/sjis.h"

#include <iconv.h>

#include <cerrno>

namespace sjis {

std::size_t CharLength(std::string_view s, std::size_t i) {
    return (IsLeadByte(s[i]) && i + 1 < s.size()) ? 2 : 1;
}

// First character boundary at or after boundary `p` + `length`: a match that ends on a lead
// byte must not leave the next search inside a character.
static std::size_t NextBoundary(std::string_view s, std::size_t p, std::size_t length) {
    const std::size_t end = p + length;
    while (p < end && p < s.size()) p += CharLength(s, p);
    return p;
}

// First character boundary at or after `from`.
static std::size_t AlignForward(std::string_view s, std::size_t from) {
    return NextBoundary(s, 0, from);
}

bool IsCharStart(std::string_view s, std::size_t i) { return AlignForward(s, i) == i; }

// The searches below start at `from`, which must already be a character boundary; loops that
// resume after a match use them directly so that a whole pass stays linear.
static std::size_t FindFromBoundary(std::string_view s, char c, std::size_t from) {
    for (std::size_t p = from; p < s.size(); p += CharLength(s, p)) {
        if (s[p] == c) return p;
    }
    return npos;
}

static std::size_t FindFromBoundary(std::string_view s, std::string_view needle,
                                    std::size_t from) {
    for (std::size_t p = from; p <= s.size(); p += CharLength(s, p)) {
        if (s.substr(p, needle.size()) == needle) return p;
        if (p == s.size()) break;
    }
    return npos;
}

std::size_t Find(std::string_view s, char c, std::size_t from) {
    return FindFromBoundary(s, c, AlignForward(s, from));
}

std::size_t Find(std::string_view s, std::string_view needle, std::size_t from) {
    return FindFromBoundary(s, needle, AlignForward(s, from));
}

std::size_t LastDelimiter(std::string_view delimiters, std::string_view s) {
    std::size_t found = npos;
    for (std::size_t p = 0; p < s.size(); p += CharLength(s, p)) {
        if (CharLength(s, p) == 1 && delimiters.find(s[p]) != std::string_view::npos) found = p;
    }
    return found;
}

std::vector<std::string> Split(std::string_view s, char delimiter) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = FindFromBoundary(s, delimiter, start);
        if (p == npos) {
            parts.emplace_back(s.substr(start));
            return parts;
        }
        parts.emplace_back(s.substr(start, p - start));
        start = NextBoundary(s, p, 1);
    }
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(s);
    std::string out;
    std::size_t start = 0;
    for (;;) {
        std::size_t p = FindFromBoundary(s, from, start);
        if (p == npos) break;
        out.append(s.substr(start, p - start)).append(to);
        start = NextBoundary(s, p, from.size());
    }
    out.append(s.substr(start));
    return out;
}

template <typename Fold>
static std::string FoldAscii(std::string_view s, Fold fold) {
    std::string out(s);
    for (std::size_t p = 0; p < out.size(); p += CharLength(out, p)) {
        if (CharLength(out, p) == 1) out[p] = fold(out[p]);
    }
    return out;
}

static char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string UpperAscii(std::string_view s) { return FoldAscii(s, Upper); }
std::string LowerAscii(std::string_view s) { return FoldAscii(s, Lower); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

bool ContainsIgnoreCase(std::string_view haystack, std::string_view needle) {
    return Find(UpperAscii(haystack), UpperAscii(needle)) != npos;
}

bool IsAscii(std::string_view s) {
    unsigned char any = 0;
    for (const char c : s) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

namespace {

// iconv descriptors are not thread-safe: one per direction per thread.
// Opened on first use and again after a failed open (e.g. no descriptor left), so a passing
// shortage does not leave the thread unable to convert for good.
class Converter {
public:
    Converter(const char* to, const char* from) : to_(to), from_(from) {}
    ~Converter() {
        if (cd_ != kClosed) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool Convert(std::string_view in, std::string& out) {
        // Every byte below 0x80 is the same character in CP932 and in UTF-8 (control characters,
        // backslash and tilde too), so a text of such bytes alone is its own result.
        if (IsAscii(in)) {
            out.assign(in);
            return true;
        }
        if (cd_ == kClosed) cd_ = iconv_open(to_, from_);
        if (cd_ == kClosed) return false;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string result;
        result.resize(in.size() * 3 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t srcLeft = in.size();
        char* dst = result.data();
        std::size_t dstLeft = result.size();
        while (srcLeft > 0) {
            if (iconv(cd_, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
                if (errno != E2BIG) return false;  // EILSEQ or EINVAL: not convertible
                std::size_t used = result.size() - dstLeft;
                result.resize(result.size() * 2);
                dst = result.data() + used;
                dstLeft = result.size() - used;
            }
        }
        if (iconv(cd_, nullptr, nullptr, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
            return false;
        }
        result.resize(result.size() - dstLeft);
        out = std::move(result);
        return true;
    }

private:
    static inline const iconv_t kClosed = reinterpret_cast<iconv_t>(-1);
    const char* to_;
    const char* from_;
    iconv_t cd_ = kClosed;
};

}  // namespace

// Both conversions are opened once at start-up and kept open: the C library reads its
// conversion module list once per process and keeps a failure to read it (say, for want of a
// descriptor) for good, and an open conversion keeps its module loaded for every thread.
[[maybe_unused]] const bool kModulesLoaded = [] {
    iconv_open("UTF-8", "CP932");
    iconv_open("CP932", "UTF-8");
    return true;
}();

bool TryToUtf8(std::string_view cp932, std::string& out) {
    thread_local Converter converter("UTF-8", "CP932");
    return converter.Convert(cp932, out);
}

bool TryFromUtf8(std::string_view utf8, std::string& out) {
    thread_local Converter converter("CP932", "UTF-8");
    return converter.Convert(utf8, out);
}

std::string ToUtf8(std::string_view cp932) {
    std::string out;
    if (!TryToUtf8(cp932, out)) {
        throw ConversionError("text is not valid CP932 and cannot be converted to UTF-8");
    }
    return out;
}

std::string FromUtf8(std::string_view utf8) {
    std::string out;
    if (!TryFromUtf8(utf8, out)) {
        throw ConversionError("text has no CP932 form (invalid UTF-8 or a character outside CP932)");
    }
    return out;
}

}  // namespace sjis
