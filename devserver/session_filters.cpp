// Filters and scopes of a work area (REQ_SET_FILTER, REQ_SCOPE).
//
// A filter the client offers is evaluated here when its text translates to
// a condition the store evaluates in SQL (RowFilter): comparisons of a
// column with a literal, joined by .AND., .OR. and .NOT. (or !), in
// parentheses as needed. Column names are looked up in the table's
// description and every literal is bound; a text with anything else (a
// function, an alias, a date, a comparison this server does not mirror
// exactly) is refused, and the client evaluates it itself. A scope bounds
// the keys of the controlling order; the scopes are kept per order.
//
// The filter text arrives in the session's SQL text encoding. It is
// decoded into the form the work area's texts are stored in (single bytes
// as given when the area's columns are single-byte, else UTF-8), so that a
// literal compares with the stored texts whatever encoding carried it. A
// text that does not decode, or that holds characters beyond ASCII while
// its encoding and the area's texts differ in form (this server knows no
// single-byte character set to convert through), is not translated.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "devserver/session.h"

namespace devsrv {
namespace {

// requestFlags of REQ_SET_FILTER.
constexpr uint16_t kFilterClear = 0x1;
constexpr uint16_t kFilterServerMay = 0x2;
constexpr uint16_t kFilterServerOnly = 0x4;
// The longest filter text read, the most comparisons and the deepest
// nesting translated.
constexpr size_t kMaxFilterText = 8192;
constexpr int kMaxComparisons = 64;
constexpr int kMaxDepth = 32;

struct Token {
    enum class Kind { End, Name, Text, Number, True, False, And, Or, Not, Op, Open, Close, Arrow, Bad };
    Kind kind = Kind::End;
    std::string text;
};

std::vector<Token> tokenize(const std::string& s) {
    std::vector<Token> out;
    size_t i = 0;
    auto push = [&](Token::Kind k, std::string t = {}) { out.push_back({k, std::move(t)}); };
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (std::isalpha(c) || c == '_') {
            size_t j = i;
            while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_'))
                ++j;
            std::string name = s.substr(i, j - i);
            for (char& ch : name)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            push(Token::Kind::Name, name);
            i = j;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            bool point = false;
            while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || (s[j] == '.' && !point))) {
                point = point || s[j] == '.';
                ++j;
            }
            push(Token::Kind::Number, s.substr(i, j - i));
            i = j;
        } else if (c == '.') {
            const size_t j = s.find('.', i + 1);
            if (j == std::string::npos || j - i > 5) {
                push(Token::Kind::Bad);
                break;
            }
            std::string word = s.substr(i + 1, j - i - 1);
            for (char& ch : word)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            if (word == "AND") push(Token::Kind::And);
            else if (word == "OR") push(Token::Kind::Or);
            else if (word == "NOT") push(Token::Kind::Not);
            else if (word == "T" || word == "Y") push(Token::Kind::True);
            else if (word == "F" || word == "N") push(Token::Kind::False);
            else {
                push(Token::Kind::Bad);
                break;
            }
            i = j + 1;
        } else if (c == '\'' || c == '"') {
            const size_t j = s.find(char(c), i + 1);
            if (j == std::string::npos) {
                push(Token::Kind::Bad);
                break;
            }
            push(Token::Kind::Text, s.substr(i + 1, j - i - 1));
            i = j + 1;
        } else if (c == '(') {
            push(Token::Kind::Open);
            ++i;
        } else if (c == ')') {
            push(Token::Kind::Close);
            ++i;
        } else if (s.compare(i, 2, "->") == 0) {
            push(Token::Kind::Arrow);
            i += 2;
        } else if (s.compare(i, 2, "==") == 0 || s.compare(i, 2, "!=") == 0 || s.compare(i, 2, "<>") == 0 ||
                   s.compare(i, 2, "<=") == 0 || s.compare(i, 2, ">=") == 0) {
            push(Token::Kind::Op, s.substr(i, 2));
            i += 2;
        } else if (c == '!') {
            push(Token::Kind::Not);
            ++i;
        } else if (c == '=' || c == '<' || c == '>' || c == '#') {
            push(Token::Kind::Op, std::string(1, char(c)));
            ++i;
        } else {
            push(Token::Kind::Bad);
            break;
        }
    }
    push(Token::Kind::End);
    return out;
}

// Recursive descent over the tokens; every failure means "not translatable".
class FilterParser {
public:
    FilterParser(const TableDef& def, std::vector<Token> tokens) : def_(def), t_(std::move(tokens)) {}

    std::optional<RowFilter> parse() {
        std::optional<RowFilter> f = orExpr(0);
        if (!f || peek().kind != Token::Kind::End)
            return std::nullopt;
        return f;
    }

private:
    using K = Token::Kind;
    const Token& peek() const { return t_[pos_]; }
    const Token& take() { return t_[pos_ < t_.size() - 1 ? pos_++ : pos_]; }

    std::optional<RowFilter> joined(int depth, K joiner, RowFilter::Kind kind, bool orLevel) {
        std::optional<RowFilter> first = orLevel ? joined(depth, K::And, RowFilter::Kind::And, false) : unary(depth);
        if (!first || peek().kind != joiner)
            return first;
        RowFilter all;
        all.kind = kind;
        all.parts.push_back(std::move(*first));
        while (peek().kind == joiner) {
            take();
            std::optional<RowFilter> next = orLevel ? joined(depth, K::And, RowFilter::Kind::And, false) : unary(depth);
            if (!next)
                return std::nullopt;
            all.parts.push_back(std::move(*next));
        }
        return all;
    }
    std::optional<RowFilter> orExpr(int depth) {
        if (depth > kMaxDepth)
            return std::nullopt;
        return joined(depth, K::Or, RowFilter::Kind::Or, true);
    }
    std::optional<RowFilter> unary(int depth) {
        if (depth > kMaxDepth)
            return std::nullopt;
        if (peek().kind == K::Not) {
            take();
            std::optional<RowFilter> inner = unary(depth + 1);
            if (!inner)
                return std::nullopt;
            RowFilter n;
            n.kind = RowFilter::Kind::Not;
            n.parts.push_back(std::move(*inner));
            return n;
        }
        if (peek().kind == K::Open) {
            take();
            std::optional<RowFilter> inner = orExpr(depth + 1);
            if (!inner || take().kind != K::Close)
                return std::nullopt;
            return inner;
        }
        return comparison();
    }

    // A column of the table by name (FIELD-> allowed), or -1.
    int column() {
        if (peek().kind != K::Name)
            return -1;
        std::string name = take().text;
        if (peek().kind == K::Arrow) {
            if (name != "FIELD")
                return -1;
            take();
            if (peek().kind != K::Name)
                return -1;
            name = take().text;
        }
        if (!isValidName(name, kMaxColumnNameLength))
            return -1;
        for (size_t i = 0; i < def_.columns.size(); ++i)
            if (def_.columns[i].name == name)
                return int(i);
        return -1;
    }

    std::optional<RowFilter> comparison() {
        if (++comparisons_ > kMaxComparisons)
            return std::nullopt;
        const int col = column();
        if (col < 0)
            return std::nullopt;
        const ColumnDef& c = def_.columns[size_t(col)];
        RowFilter f;
        f.column = col;
        if (peek().kind != K::Op) {
            // A logical column on its own.
            if (c.kind != 'L')
                return std::nullopt;
            f.op = RowFilter::Op::Eq;
            f.value.number = 1;
            return f;
        }
        const std::string op = take().text;
        const Token value = take();
        using O = RowFilter::Op;
        const bool equal = op == "=" || op == "==";
        const bool notEqual = op == "!=" || op == "<>" || op == "#";
        switch (c.kind) {
        case 'C':
            // The client's = on texts depends on its EXACT setting, which
            // does not come with the filter: a prefix test when it is off,
            // equality with trailing blanks ignored when it is on. The two
            // agree only for a literal that fills the column and does not
            // end in a blank (the stored text is at most that long and
            // never ends in one): the text equals it. Any other literal,
            // ==, and the orderings are left to the client.
            if (value.kind != K::Text || op == "==" || (!equal && !notEqual) || value.text.empty() ||
                value.text.back() == ' ' || value.text.size() != size_t(c.length))
                return std::nullopt;
            f.op = equal ? O::Eq : O::Ne;
            f.value.text = value.text;
            return f;
        case 'N': {
            if (value.kind != K::Number)
                return std::nullopt;
            f.value.number = std::strtod(value.text.c_str(), nullptr);
            if (equal) f.op = O::Eq;
            else if (notEqual) f.op = O::Ne;
            else if (op == "<") f.op = O::Lt;
            else if (op == "<=") f.op = O::Le;
            else if (op == ">") f.op = O::Gt;
            else if (op == ">=") f.op = O::Ge;
            else return std::nullopt;
            return f;
        }
        case 'L':
            if ((value.kind != K::True && value.kind != K::False) || (!equal && !notEqual))
                return std::nullopt;
            f.op = equal ? O::Eq : O::Ne;
            f.value.number = value.kind == K::True ? 1 : 0;
            return f;
        default:
            return std::nullopt;
        }
    }

    const TableDef& def_;
    std::vector<Token> t_;
    size_t pos_ = 0;
    int comparisons_ = 0;
};

// The typed value of a scope request (i16 type, i32 byte count, the
// bytes) as a key of column c; nullopt when it does not fit.
std::optional<CellValue> typedKey(const FrameReader& in, size_t at, const ColumnDef& c) {
    int16_t type = 0;
    int32_t len = 0;
    if (!in.i16le(at, type) || !in.i32le(at + 2, len) || len < 0 || size_t(len) > in.size())
        return std::nullopt;
    Bytes data(static_cast<size_t>(len));
    if (!in.bytes(at + 6, data.size(), data.data()))
        return std::nullopt;
    CellValue key;
    if (type == kWireCharacter && c.kind == 'C') {
        key.text.assign(data.begin(), data.end());
        while (!key.text.empty() && (key.text.back() == ' ' || key.text.back() == '\0'))
            key.text.pop_back();
    } else if (!scalarKey(type, data, c, key)) {
        return std::nullopt;
    }
    return key;
}

// True when s is well-formed UTF-8 (no overlong form, no surrogate, no
// code point above U+10FFFF).
bool isUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const auto b = uint8_t(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (b < 0x80) { ++i; continue; }
        if (b >= 0xC2 && b <= 0xDF) n = 1, cp = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) n = 2, cp = b & 0x0F;
        else if (b >= 0xF0 && b <= 0xF4) n = 3, cp = b & 0x07;
        else return false;
        if (s.size() - i <= n)
            return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto c = uint8_t(s[i + k]);
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += n + 1;
    }
    return true;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// The filter text at off in the SQL text encoding sqlEnc, in the form the
// area's texts are stored in (areaEnc: the area's column encoding); false
// when it cannot be had (see the file comment). cut is set when no
// terminator is within the frame.
bool filterText(const Bytes& frame, size_t off, uint16_t sqlEnc, uint16_t areaEnc, std::string& out, bool& cut) {
    size_t next = 0;
    cut = !encodedTextAt(frame, off, sqlEnc, out, next);
    if (cut || out.size() > kMaxFilterText)
        return false;
    // UTF-16 arrives decoded into UTF-8; a lone surrogate shows here.
    if (sqlEnc != 1 && !isUtf8(out))
        return false;
    const bool singleText = sqlEnc == 1, singleArea = areaEnc == 1;
    return singleText == singleArea || isAscii(out);
}

std::shared_ptr<const RowFilter> translateFilter(const TableDef& def, const std::string& text) {
    std::optional<RowFilter> f = FilterParser(def, tokenize(text)).parse();
    if (!f)
        return nullptr;
    return std::make_shared<const RowFilter>(std::move(*f));
}

} // namespace

// REQ_SET_FILTER: requestFlags 0x1 clear, 0x2 the server may evaluate it,
// 0x4 (with 0x2) a server-only filter; the text at 22 with its NUL. A
// granted filter answers RSP_GRANTED; a clear or a filter left to the
// client answers two flag bytes per column; a server-only filter this
// server cannot evaluate is refused.
Bytes SessionHandler::handleSetFilter(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    TableDef def;
    RowOrder order;
    if (std::string bad = rowOrderOf(*area, def, order); !bad.empty())
        return failureReply(req, bad);
    FrameWriter out = replyFor(req);
    auto columnFlags = [&] {
        for (size_t i = 0; i < def.columns.size(); ++i)
            out.appendU16(0);
    };
    if (req.flags & kFilterClear) {
        area->filter.reset();
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        columnFlags();
        return out.finish();
    }
    std::string text;
    bool cut = false;
    const bool readable = filterText(req.frame, zen::kOffPayload, sqlEncoding(), area->encoding, text, cut);
    if (cut)
        return failureReply(req, "The filter text is cut short");
    std::shared_ptr<const RowFilter> filter = (area->query || !readable) ? nullptr : translateFilter(def, text);
    if (req.flags & kFilterServerOnly) {
        if (!filter)
            return failureReply(req, "This server cannot evaluate the filter");
        area->filter = std::move(filter);
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
        return out.finish();
    }
    if ((req.flags & kFilterServerMay) && filter) {
        area->filter = std::move(filter);
        out.setU16(zen::kOffStatusFlags, zen::RSP_OK | zen::RSP_GRANTED);
        return out.finish();
    }
    area->filter.reset();
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    columnFlags();
    return out.finish();
}

// REQ_SCOPE: paramA 0 top, 1 bottom (the typed value at 22), 2 clear the
// top, 3 the bottom, 4 both, 5 the scopes of every order. The request
// names no order: the scope belongs to the controlling order, and stays
// with it while another order is current. (The client sends a scope of an
// order that is not current when that order becomes current.)
Bytes SessionHandler::handleScope(const Request& req) {
    Bytes failure;
    OpenTable* area = areaOf(req, failure);
    if (!area)
        return failure;
    TableDef def;
    RowOrder order;
    if (std::string bad = rowOrderOf(*area, def, order); !bad.empty())
        return failureReply(req, bad);
    if (req.paramA > 5)
        return failureReply(req, "Unknown scope request " + std::to_string(req.paramA));
    if (req.paramA == 5) {
        area->scopes.clear();
    } else {
        if (area->orderId == 0 || order.keyColumn < 0)
            return failureReply(req, "No controlling order on work area " + std::to_string(int(req.areaIndex) + 1));
        OrderScope& scope = area->scopes[area->orderId];
        if (req.paramA <= 1) {
            std::optional<CellValue> key =
                typedKey(FrameReader(req.frame), zen::kOffPayload, *columnAt(def, order.keyColumn));
            if (!key)
                return failureReply(req, "The scope value does not fit the order");
            (req.paramA == 0 ? scope.top : scope.bottom) = std::move(key);
        } else {
            if (req.paramA != 3) scope.top.reset();
            if (req.paramA != 2) scope.bottom.reset();
        }
    }
    FrameWriter out = replyFor(req);
    out.setU16(zen::kOffStatusFlags, zen::RSP_OK);
    return out.finish();
}

} // namespace devsrv
