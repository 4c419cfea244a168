// The expression compiler and evaluator (see expr.h for the language).
//
// Compiling is a tokenizer and a recursive-descent parser that builds a
// tree of nodes; evaluating walks the tree. Both recursions are bounded:
// the parser counts its nesting and every node knows its height, so no text
// of at most kExprMaxText bytes can nest deeper than kExprMaxDepth. Errors
// travel as a message string (a Fail value) up the same road; nothing here
// throws on bad input.
#include "platform/expr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"
#include "platform/workarea.h"

namespace plat {

namespace {

// --- Tokens ------------------------------------------------------------------

enum class Tok : uint8_t { End, Number, String, Date, Logical, Ident, Arrow, LParen, RParen, Comma, Op, And, Or, Not };

// One token of the expression text. The parser reads text or value according to kind, and pos goes
// into its error messages.
struct Token {
    Tok kind = Tok::End;
    std::string text;   // Ident upper case; Op the operator; String the bytes
    Item value;         // Number, Date, Logical
    size_t pos = 0;     // 1-based
};

// The cast to unsigned char matters: isalpha and isalnum are undefined for negative values, which
// a plain char holding a byte above 127 can be.
bool isIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Puts the 1-based position into a message, so an unknown character at the very start of the text
// gives "Unexpected character at 1".
std::string at(std::string msg, size_t pos) { return msg + " at " + std::to_string(pos); }

// Turns the text into tokens by looking at most two characters ahead. The tokens own copies of
// their text, so nothing in them refers back to the view once run() has returned.
class Lexer {
public:
    explicit Lexer(std::string_view s) : s_(s) {}

    // Splits the whole text; answers false with *error on a bad token.
    bool run(std::vector<Token>& out, std::string& error) {
        for (;;) {
            while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
            Token t;
            // Taken after the blanks are skipped, so that a message points at the token itself and
            // not at the gap before it.
            t.pos = i_ + 1;
            // The end of the text is a token of its own. The parser relies on the list being
            // closed by an End token: its peek() reads without a bounds check.
            if (i_ >= s_.size()) {
                out.push_back(std::move(t));
                return true;
            }
            if (!next(t, error)) return false;
            out.push_back(std::move(t));
        }
    }

private:
    // Reads one token at i_, which run() has already checked to be inside the text. The order of
    // the tests decides the ambiguous starts: a digit may open a date or a number, and a dot may
    // open a number or a word such as .T.
    bool next(Token& t, std::string& error) {
        const char c = s_[i_];
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            // There is no escape character: the first closing delimiter ends the text. A text that
            // contains one kind of quote must be written with another, as in "it's" or [say "no"].
            size_t end = s_.find(close, i_ + 1);
            if (end == std::string_view::npos) {
                error = at("Unterminated text", t.pos);
                return false;
            }
            t.kind = Tok::String;
            t.text = std::string(s_.substr(i_ + 1, end - i_ - 1));
            i_ = end + 1;
            return true;
        }
        // Tested before number(), which would otherwise take the 0 alone and leave the rest,
        // starting with d, to be read as an identifier.
        if (c == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'd' || s_[i_ + 1] == 'D')) return dateDigits(t, error);
        // A dot starts a number only when a digit follows, so .5 is read here while .T. and .AND.
        // go on to dotWord().
        if (isDigit(c) || (c == '.' && i_ + 1 < s_.size() && isDigit(s_[i_ + 1]))) return number(t, error);
        if (c == '{') return dateBraces(t, error);
        if (c == '.') return dotWord(t, error);
        if (isIdentStart(c)) {
            size_t b = i_;
            while (i_ < s_.size() && isIdentChar(s_[i_])) ++i_;
            t.kind = Tok::Ident;
            // Upper case here is what makes function names, field names and aliases
            // case-insensitive; the later comparisons with them are exact.
            t.text = UPPER(s_.substr(b, i_ - b));
            return true;
        }
        auto two = [&](const char* op) { return s_.substr(i_, 2) == op; };
        if (two("->")) return simple(t, Tok::Arrow, 2);
        // Two-character operators are tried before single ones. Otherwise <= would come out as <
        // followed by =, and != as a .NOT. followed by =.
        if (two("==") || two("!=") || two("<>") || two("<=") || two(">=") || two("**")) {
            t.kind = Tok::Op;
            t.text = std::string(s_.substr(i_, 2));
            i_ += 2;
            return true;
        }
        switch (c) {
        case '(': return simple(t, Tok::LParen, 1);
        case ')': return simple(t, Tok::RParen, 1);
        case ',': return simple(t, Tok::Comma, 1);
        case '!': return simple(t, Tok::Not, 1);
        case '+': case '-': case '*': case '/': case '%': case '^':
        case '=': case '<': case '>': case '#': case '$':
            t.kind = Tok::Op;
            t.text = std::string(1, c);
            ++i_;
            return true;
        default: break;
        }
        error = at("Unexpected character", t.pos);
        return false;
    }

    bool simple(Token& t, Tok kind, size_t len) {
        t.kind = kind;
        i_ += len;
        return true;
    }

    // Reads digits with at most one decimal point. The count of digits after the point is kept
    // with the value: 12.50 becomes the double 12.5 with 2 decimals.
    bool number(Token& t, std::string& error) {
        size_t b = i_;
        size_t digits = 0;
        size_t decimals = 0;
        bool dot = false;
        // A dot belongs to the number only when a digit follows it. In 1.AND. the number therefore
        // ends after 1, and the dot is left to open the word.
        while (i_ < s_.size() && (isDigit(s_[i_]) || (s_[i_] == '.' && !dot && i_ + 1 < s_.size() && isDigit(s_[i_ + 1])))) {
            if (s_[i_] == '.') dot = true;
            else {
                ++digits;
                if (dot) ++decimals;
            }
            ++i_;
        }
        if (digits > kExprMaxNumberDigits) {
            error = at("Number too long", t.pos);
            return false;
        }
        const std::string text(s_.substr(b, i_ - b));
        t.kind = Tok::Number;
        if (!dot) {
            const long long v = std::strtoll(text.c_str(), nullptr, 10);
            // Up to 18 digits fit in 64 bits, so the result of strtoll is exact. 2147483647
            // becomes an integer item and 2147483648 a long one; a longer run of digits falls
            // through and becomes a double with 0 decimals.
            if (digits <= 18) {
                t.value = v <= std::numeric_limits<int32_t>::max() ? Item::integer(static_cast<int32_t>(v))
                                                                  : Item::longNum(v);
                return true;
            }
        }
        t.value = Item::dbl(std::strtod(text.c_str(), nullptr), 0, static_cast<uint16_t>(decimals));
        return true;
    }

    // Shared end of both date notations. Since an impossible day is recognised by fromYmd
    // answering the empty date, the intended empty date has to be announced by the caller through
    // allZero.
    bool dateValue(Token& t, int y, int m, int d, bool allZero, std::string& error) {
        t.kind = Tok::Date;
        if (allZero) {
            t.value = Item::date(Date{});
            return true;
        }
        Date date = Date::fromYmd(y, m, d);
        if (date.empty()) {
            error = at("Invalid date", t.pos);
            return false;
        }
        t.value = Item::date(date);
        return true;
    }

    // 0dYYYYMMDD
    bool dateDigits(Token& t, std::string& error) {
        i_ += 2;
        // The length is tested first, because the iterators passed to all_of may not go beyond the
        // end of the text. The last test refuses a ninth digit or a letter directly after the
        // date, so 0d202402291 is an error and not a date followed by 1.
        if (i_ + 8 > s_.size() || !std::all_of(s_.begin() + static_cast<std::ptrdiff_t>(i_),
                                                s_.begin() + static_cast<std::ptrdiff_t>(i_ + 8), isDigit) ||
            (i_ + 8 < s_.size() && isIdentChar(s_[i_ + 8]))) {
            error = at("Invalid date", t.pos);
            return false;
        }
        const std::string d(s_.substr(i_, 8));
        i_ += 8;
        // The eight digits are cut as 4, 2 and 2: 0d20240229 gives 2024, 2 and 29. Eight zeros
        // stand for the empty date.
        return dateValue(t, std::atoi(d.substr(0, 4).c_str()), std::atoi(d.substr(4, 2).c_str()),
                         std::atoi(d.substr(6, 2).c_str()), d == "00000000", error);
    }

    // {^YYYY-MM-DD} (or with '/'); {} is the empty date.
    bool dateBraces(Token& t, std::string& error) {
        size_t end = s_.find('}', i_);
        // Limits the text between the braces to 15 characters, blanks included, before it is
        // copied and scanned.
        if (end == std::string_view::npos || end - i_ > 16) {
            error = at("Invalid date", t.pos);
            return false;
        }
        std::string body(s_.substr(i_ + 1, end - i_ - 1));
        i_ = end + 1;
        body = ALLTRIM(body);
        if (body.empty()) return dateValue(t, 0, 0, 0, true, error);
        int y = 0, m = 0, d = 0;
        char s1 = 0, s2 = 0;
        char tail = 0;
        // Exactly five conversions must succeed. The sixth, tail, catches anything after the day:
        // {^2024-02-29} yields 5, while {^2024-02-29x} yields 6 and is refused. Both separators
        // must also be the same character.
        if (body[0] != '^' || std::sscanf(body.c_str() + 1, "%4d%c%2d%c%2d%c", &y, &s1, &m, &s2, &d, &tail) != 5 ||
            (s1 != '-' && s1 != '/') || s2 != s1) {
            error = at("Invalid date", t.pos);
            return false;
        }
        return dateValue(t, y, m, d, false, error);
    }

    // .T. .F. .Y. .N. .AND. .OR. .NOT.
    bool dotWord(Token& t, std::string& error) {
        size_t end = s_.find('.', i_ + 1);
        // The closing dot may be at most four places after the opening one, which is the distance
        // in .AND. and .NOT.; a dot further on belongs to something else.
        if (end != std::string_view::npos && end - i_ <= 4) {
            const std::string w = UPPER(s_.substr(i_ + 1, end - i_ - 1));
            Tok kind = Tok::End;
            if (w == "T" || w == "Y" || w == "F" || w == "N") {
                t.kind = Tok::Logical;
                t.value = Item::logical(w == "T" || w == "Y");
                i_ = end + 1;
                return true;
            }
            if (w == "AND") kind = Tok::And;
            else if (w == "OR") kind = Tok::Or;
            else if (w == "NOT") kind = Tok::Not;
            if (kind != Tok::End) {
                t.kind = kind;
                i_ = end + 1;
                return true;
            }
        }
        error = at("Unexpected character", t.pos);
        return false;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// --- Functions -------------------------------------------------------------

enum class Fn : uint8_t {
    Upper, Lower, Str, Val, Dtos, Ctod, Substr, Left, Right, Padr, Padl,
    Alltrim, Ltrim, Rtrim, Iif, Deleted, Recno, Empty, Len
};

// One callable name with its argument limits. The parser enforces the limits, so the evaluator may
// index the first minArgs arguments without checking.
struct FnInfo {
    const char* name;
    Fn fn;
    int minArgs;
    int maxArgs;
};

// TRIM and RTRIM are two names for one function. A new function needs a row here, a member of Fn
// and a case in Evaluator::call().
constexpr FnInfo kFunctions[] = {
    {"UPPER", Fn::Upper, 1, 1},     {"LOWER", Fn::Lower, 1, 1},     {"STR", Fn::Str, 1, 3},
    {"VAL", Fn::Val, 1, 1},         {"DTOS", Fn::Dtos, 1, 1},       {"CTOD", Fn::Ctod, 1, 1},
    {"SUBSTR", Fn::Substr, 2, 3},   {"LEFT", Fn::Left, 2, 2},       {"RIGHT", Fn::Right, 2, 2},
    {"PADR", Fn::Padr, 2, 3},       {"PADL", Fn::Padl, 2, 3},       {"ALLTRIM", Fn::Alltrim, 1, 1},
    {"LTRIM", Fn::Ltrim, 1, 1},     {"RTRIM", Fn::Rtrim, 1, 1},     {"TRIM", Fn::Rtrim, 1, 1},
    {"IIF", Fn::Iif, 3, 3},         {"DELETED", Fn::Deleted, 0, 0}, {"RECNO", Fn::Recno, 0, 0},
    {"EMPTY", Fn::Empty, 1, 1},     {"LEN", Fn::Len, 1, 1},
};

// The name must already be in upper case, as the lexer delivers it. Null means there is no such
// function.
const FnInfo* findFunction(std::string_view name) {
    for (const FnInfo& f : kFunctions) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

} // namespace

// --- The tree ----------------------------------------------------------------

enum class NodeKind : uint8_t { Literal, Field, Unary, Binary, And, Or, Not, Call };

// One node of the compiled tree, owning its children. Which of the fields are meaningful depends
// on kind; a field reference is kept by name and looked up again at each evaluation.
struct Expr::Node {
    NodeKind kind = NodeKind::Literal;
    Item value;         // Literal
    std::string alias;  // Field ("" none)
    std::string name;   // Field name; Unary/Binary operator
    Fn fn = Fn::Upper;  // Call
    std::vector<std::unique_ptr<Node>> kids;
    // 1 for a leaf, otherwise one more than the tallest child. It bounds the recursion of
    // evaluating the tree and of destroying it.
    int height = 1;
};

namespace {

using NodePtr = std::unique_ptr<Expr::Node>;

// One method per level of precedence, loosest first: or, and, not, comparison, additive,
// multiplicative, sign and power, primary. Each calls the next tighter level for its operands. A
// null node means failure, with the reason in error_, and each caller passes the null straight up.
class Parser {
public:
    Parser(std::vector<Token> tokens, const ExprFieldCheck& check) : t_(std::move(tokens)), check_(check) {}

    NodePtr parseAll(std::string& error) {
        NodePtr n = orExpr();
        // A complete expression followed by something else is an error. A leftover closing
        // parenthesis, as in (a)), gets its own message.
        if (n && peek().kind != Tok::End) fail(peek().kind == Tok::RParen ? "Unbalanced parenthesis" : "Unexpected text");
        if (!error_.empty()) {
            error = error_;
            return nullptr;
        }
        return n;
    }

private:
    const Token& peek() const { return t_[i_]; }
    // Stays on the last token once it is reached. As that token is End, peek() remains valid
    // however often the parser asks for more.
    const Token& take() { return t_[i_ < t_.size() - 1 ? i_++ : i_]; }
    bool isOp(const char* op) const { return peek().kind == Tok::Op && peek().text == op; }

    // Keeps the first message, which is the one nearest to the cause, and answers null so that
    // callers can return the result directly.
    NodePtr fail(const std::string& msg) {
        if (error_.empty()) error_ = at(msg, peek().pos);
        return nullptr;
    }

    // Every recursive step counts; the count bounds the parser's stack.
    struct Nest {
        explicit Nest(Parser& p) : p_(p) { ++p_.depth_; }
        ~Nest() { --p_.depth_; }
        bool tooDeep() const { return p_.depth_ > kExprMaxDepth; }
        Parser& p_;
    };

    // Builds a node and works out its height before the children are moved away.
    NodePtr make(NodeKind kind, std::string name, std::vector<NodePtr> kids) {
        auto n = std::make_unique<Expr::Node>();
        n->kind = kind;
        n->name = std::move(name);
        for (const NodePtr& k : kids) n->height = std::max(n->height, k->height + 1);
        n->kids = std::move(kids);
        // Checked apart from Nest because the loops for left-associative operators build tall
        // trees without recursing: in a + b + c + d each + puts one more level on top, giving
        // height 4 at a parser depth that does not grow.
        if (n->height > kExprMaxDepth) return fail("Expression nested too deeply");
        return n;
    }

    NodePtr binary(NodeKind kind, std::string op, NodePtr l, NodePtr r) {
        std::vector<NodePtr> kids;
        kids.push_back(std::move(l));
        kids.push_back(std::move(r));
        return make(kind, std::move(op), std::move(kids));
    }

    // Left-associative: the loop wraps what it has so far as the left child of the next node. When
    // binary() fails, l becomes null and the loop ends.
    NodePtr orExpr() {
        NodePtr l = andExpr();
        while (l && peek().kind == Tok::Or) {
            take();
            NodePtr r = andExpr();
            if (!r) return nullptr;
            l = binary(NodeKind::Or, "", std::move(l), std::move(r));
        }
        return l;
    }

    NodePtr andExpr() {
        NodePtr l = notExpr();
        while (l && peek().kind == Tok::And) {
            take();
            NodePtr r = notExpr();
            if (!r) return nullptr;
            l = binary(NodeKind::And, "", std::move(l), std::move(r));
        }
        return l;
    }

    // Binds looser than comparison, so .NOT. a = b means .NOT. (a = b). The spelling ! gives the
    // same token and so the same precedence.
    NodePtr notExpr() {
        if (peek().kind == Tok::Not) {
            Nest nest(*this);
            if (nest.tooDeep()) return fail("Expression nested too deeply");
            take();
            NodePtr k = notExpr();
            if (!k) return nullptr;
            std::vector<NodePtr> kids;
            kids.push_back(std::move(k));
            return make(NodeKind::Not, "", std::move(kids));
        }
        return compare();
    }

    // All comparisons, $ included, share one level and group from the left: a = b = c compares the
    // logical result of a = b with c.
    NodePtr compare() {
        NodePtr l = additive();
        static const char* const ops[] = {"=", "==", "!=", "<>", "#", "<", "<=", ">", ">=", "$"};
        while (l && peek().kind == Tok::Op &&
               std::any_of(std::begin(ops), std::end(ops), [&](const char* o) { return peek().text == o; })) {
            std::string op = take().text;
            NodePtr r = additive();
            if (!r) return nullptr;
            l = binary(NodeKind::Binary, std::move(op), std::move(l), std::move(r));
        }
        return l;
    }

    NodePtr additive() {
        NodePtr l = multiplicative();
        while (l && (isOp("+") || isOp("-"))) {
            std::string op = take().text;
            NodePtr r = multiplicative();
            if (!r) return nullptr;
            l = binary(NodeKind::Binary, std::move(op), std::move(l), std::move(r));
        }
        return l;
    }

    NodePtr multiplicative() {
        NodePtr l = unary();
        while (l && (isOp("*") || isOp("/") || isOp("%"))) {
            std::string op = take().text;
            NodePtr r = unary();
            if (!r) return nullptr;
            l = binary(NodeKind::Binary, std::move(op), std::move(l), std::move(r));
        }
        return l;
    }

    // A sign binds looser than the power operator: -2 ** 2 is -(2 ** 2), that is -4. The right
    // operand is read by unary() again, which allows 2 ** -1 and makes 2 ** 3 ** 2 equal to 2 **
    // 9, or 512.
    NodePtr unary() {
        if (isOp("-") || isOp("+")) {
            Nest nest(*this);
            if (nest.tooDeep()) return fail("Expression nested too deeply");
            std::string op = take().text;
            NodePtr k = unary();
            if (!k) return nullptr;
            std::vector<NodePtr> kids;
            kids.push_back(std::move(k));
            return make(NodeKind::Unary, std::move(op), std::move(kids));
        }
        NodePtr l = primary();
        if (l && (isOp("**") || isOp("^"))) {
            Nest nest(*this);
            if (nest.tooDeep()) return fail("Expression nested too deeply");
            take();
            NodePtr r = unary(); // right-associative
            if (!r) return nullptr;
            // Both spellings, ** and ^, are stored as "**", so the evaluator has a single name to
            // handle.
            l = binary(NodeKind::Binary, "**", std::move(l), std::move(r));
        }
        return l;
    }

    // Parentheses and function arguments come back to orExpr() from inside this method, so the
    // Nest held here counts every such level.
    NodePtr primary() {
        Nest nest(*this);
        if (nest.tooDeep()) return fail("Expression nested too deeply");
        const Token& t = peek();
        switch (t.kind) {
        case Tok::Number:
        case Tok::Date:
        case Tok::Logical: {
            NodePtr n = make(NodeKind::Literal, "", {});
            if (n) n->value = take().value;
            return n;
        }
        case Tok::String: {
            // Literals obey the same size limit that textValue() applies to computed texts.
            if (t.text.size() > kExprMaxString) return fail("Text too long");
            NodePtr n = make(NodeKind::Literal, "", {});
            if (n) n->value = Item::string(take().text);
            return n;
        }
        case Tok::LParen: {
            take();
            NodePtr n = orExpr();
            if (!n) return nullptr;
            if (peek().kind != Tok::RParen) return fail("Unbalanced parenthesis");
            take();
            return n;
        }
        case Tok::Ident: return identifier();
        case Tok::End: return fail("Unexpected end of expression");
        default: return fail("Unexpected text");
        }
    }

    NodePtr identifier() {
        // A copy is kept because the name is needed after further tokens are taken: for the alias,
        // and for the position in error messages.
        const Token name = take();
        if (peek().kind == Tok::LParen) return call(name);
        std::string alias;
        std::string field = name.text;
        if (peek().kind == Tok::Arrow) {
            take();
            if (peek().kind != Tok::Ident) return fail("Field name expected");
            // FIELD-> is a plain prefix, not an alias: FIELD->NAME and NAME compile to the same
            // node, with an empty alias.
            alias = name.text == "FIELD" ? std::string() : name.text;
            field = take().text;
        }
        // Without a check function any name compiles, and an unknown one shows up at evaluation
        // instead.
        if (check_ && !check_(alias, field)) {
            const std::string shown = alias.empty() ? field : alias + "->" + field;
            // Set directly instead of through fail(), which would report the token after the name.
            // The position is that of the first part, so for an unknown A->B it points at A.
            if (error_.empty()) error_ = at("Unknown field: " + shown, name.pos);
            return nullptr;
        }
        NodePtr n = make(NodeKind::Field, std::move(field), {});
        if (n) n->alias = std::move(alias);
        return n;
    }

    // The name has been taken and the opening parenthesis is the current token. The function is
    // looked up before its arguments are parsed, so an unknown function is reported ahead of any
    // error inside the parentheses.
    NodePtr call(const Token& name) {
        const FnInfo* f = findFunction(name.text);
        if (!f) {
            if (error_.empty()) error_ = at("Unknown function: " + name.text, name.pos);
            return nullptr;
        }
        take(); // (
        std::vector<NodePtr> args;
        if (peek().kind != Tok::RParen) {
            for (;;) {
                NodePtr a = orExpr();
                if (!a) return nullptr;
                args.push_back(std::move(a));
                if (peek().kind != Tok::Comma) break;
                take();
            }
        }
        if (peek().kind != Tok::RParen) return fail("Unbalanced parenthesis");
        take();
        const int n = static_cast<int>(args.size());
        if (n < f->minArgs || n > f->maxArgs) {
            if (error_.empty()) error_ = at(std::string("Wrong number of arguments: ") + f->name, name.pos);
            return nullptr;
        }
        NodePtr node = make(NodeKind::Call, f->name, std::move(args));
        if (node) node->fn = f->fn;
        return node;
    }

    std::vector<Token> t_;
    size_t i_ = 0;
    int depth_ = 0;
    // Held by reference: the function passed to the constructor must outlive the parser, as the
    // parameter of Expr::compile() does.
    const ExprFieldCheck& check_;
    std::string error_;
};

// --- Evaluation --------------------------------------------------------------

// A value or the reason it could not be computed.
struct Value {
    Item item;
    std::string error; // non-empty: failed
    bool ok() const { return error.empty(); }
};

Value failed(std::string msg) {
    Value v;
    v.error = std::move(msg);
    return v;
}
Value ok(Item item) {
    Value v;
    v.item = std::move(item);
    return v;
}

// Limits the length of a text result, so that repeated concatenation or padding cannot grow
// without bound.
Value textValue(std::string s) {
    if (s.size() > kExprMaxString) return failed("Text too long");
    return ok(Item::string(std::move(s)));
}

// Infinity and NaN both end as "Numeric overflow". A negative base with a fractional exponent,
// such as (-8) ** 0.5, therefore fails here too.
Value numberValue(double d, uint16_t decimals) {
    if (!std::isfinite(d)) return failed("Numeric overflow");
    return ok(Item::dbl(d, 0, decimals));
}

// True for the two integer kinds, whose arithmetic is kept exact; false for a double and for
// anything that is not a number.
bool isIntegral(const Item& v) {
    const Number* n = v.asNumberPtr();
    return n && n->kind != NumberKind::Double;
}

// Picks the narrow integer whenever the value fits: 2147483647 + 1 gives a long item, and
// subtracting 1 from that gives a plain integer again.
Value integerValue(int64_t v) {
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return ok(Item::integer(static_cast<int32_t>(v)));
    return ok(Item::longNum(v));
}

uint16_t decimalsOf(const Item& v) {
    const Number* n = v.asNumberPtr();
    return n && n->kind == NumberKind::Double ? n->decimals : 0;
}

// Takes 64 bits so that the range can be tested before the value is narrowed; the cast to 32 bits
// is valid only after the test.
Value dateValue(int64_t julian) {
    if (julian < 1 || julian > 5373484) return failed("Date out of range"); // up to 9999-12-31
    return ok(Item::date(Date{static_cast<int32_t>(julian)}));
}

// Changes A to Z only, independent of the C locale; other bytes stay as they are.
std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// A whole-number argument, bounded to what a text may hold.
bool countArg(const Item& v, int64_t& out) {
    if (!v.isNumber()) return false;
    const double d = v.asDouble();
    if (!std::isfinite(d)) return false;
    // Clamps to one beyond the limit on either side. That keeps the cast from double to integer
    // defined for huge values, and a caller can still see that the limit was exceeded. Fractions
    // are cut towards zero: 2.9 counts as 2.
    out = d > static_cast<double>(kExprMaxString) ? static_cast<int64_t>(kExprMaxString) + 1
          : d < -static_cast<double>(kExprMaxString) ? -static_cast<int64_t>(kExprMaxString) - 1
                                                     : static_cast<int64_t>(d);
    return true;
}

std::string dtoc(Date d) {
    // Ten characters, the same width as a filled date, so padded columns keep their alignment.
    if (d.empty()) return "  /  /    ";
    int y = 0, m = 0, day = 0;
    d.toYmd(y, m, day);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d", m, day, y);
    return buf;
}

// MM/DD/YYYY or MM/DD/YY (the century from SET EPOCH); anything else is the
// empty date.
Date ctod(std::string_view text) {
    const std::string s = ALLTRIM(text);
    int m = 0, d = 0, y = 0;
    int used = 0;
    // %n records how many characters were consumed. Comparing that with the whole length refuses
    // trailing text: 01/05/2024x converts three numbers but is still not a date.
    if (std::sscanf(s.c_str(), "%2d/%2d/%4d%n", &m, &d, &y, &used) != 3 || static_cast<size_t>(used) != s.size())
        return Date{};
    const size_t slash = s.rfind('/');
    // A year of one or two digits is placed in the hundred years that start at the epoch. With an
    // epoch of 1930, 45 becomes 1945, while 24 first becomes 1924, lies before the epoch and moves
    // to 2024.
    if (s.size() - slash - 1 <= 2) {
        const int epoch = settings().epoch;
        y += (epoch / 100) * 100;
        if (y < epoch) y += 100;
    }
    return Date::fromYmd(y, m, d);
}

Value val(std::string_view text) {
    std::string s = LTRIM(text);
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t digits = 0, decimals = 0;
    bool dot = false;
    while (i < s.size() && (isDigit(s[i]) || (s[i] == '.' && !dot))) {
        if (s[i] == '.') dot = true;
        else {
            ++digits;
            if (dot) ++decimals;
        }
        ++i;
    }
    if (digits == 0) return ok(Item::integer(0));
    if (digits > kExprMaxNumberDigits) return failed("Number too long");
    // Cuts the tail off before converting. strtod would otherwise accept notations that the scan
    // above does not: "1e5" has to give 1, not 100000.
    s.resize(i);
    if (!dot && digits <= 18) return integerValue(std::strtoll(s.c_str(), nullptr, 10));
    return numberValue(std::strtod(s.c_str(), nullptr), static_cast<uint16_t>(decimals));
}

// The text that PADR and PADL work on. Numbers lose the leading blanks STR gives them, and a type
// not listed here counts as an empty text, so the result is fill characters alone.
std::string asPadText(const Item& v) {
    if (v.isString()) return v.asString();
    if (v.isNumber()) return LTRIM(STR(v));
    if (v.isDate()) return dtoc(v.asDate());
    if (v.isLogical()) return v.asLogical() ? "T" : "F";
    return std::string();
}

// Walks the tree and computes a Value for each node. Fields, the deleted flag and the record
// number come from the ExprSource, which must outlive the evaluator. The first failure ends the
// walk and is returned unchanged.
class Evaluator {
public:
    explicit Evaluator(ExprSource& source) : src_(source) {}

    Value eval(const Expr::Node& n) {
        switch (n.kind) {
        case NodeKind::Literal: return ok(n.value);
        case NodeKind::Field: {
            Item v;
            if (!src_.field(n.alias, n.name, v)) return failed("Unknown field: " + (n.alias.empty() ? n.name : n.alias + "->" + n.name));
            return ok(std::move(v));
        }
        case NodeKind::Not: {
            Value v = eval(*n.kids[0]);
            if (!v.ok()) return v;
            if (!v.item.isLogical()) return failed("Type mismatch: .NOT.");
            return ok(Item::logical(!v.item.asLogical()));
        }
        case NodeKind::And:
        case NodeKind::Or: return logic(n);
        case NodeKind::Unary: {
            Value v = eval(*n.kids[0]);
            if (!v.ok()) return v;
            if (!v.item.isNumber()) return failed("Type mismatch: unary " + n.name);
            if (n.name == "+") return v;
            // The smallest 64-bit integer has no positive counterpart, so negating it would
            // overflow; that one value is negated as a double below.
            if (isIntegral(v.item) && v.item.asInt() != std::numeric_limits<int64_t>::min()) return integerValue(-v.item.asInt());
            return numberValue(-v.item.asDouble(), decimalsOf(v.item));
        }
        case NodeKind::Binary: {
            Value l = eval(*n.kids[0]);
            if (!l.ok()) return l;
            Value r = eval(*n.kids[1]);
            if (!r.ok()) return r;
            return binary(n.name, l.item, r.item);
        }
        case NodeKind::Call: return call(n);
        }
        return failed("Invalid expression");
    }

private:
    // The right side is evaluated only when the left has not settled the answer. A wrong type or a
    // division by zero on the right thus goes unnoticed in .F. .AND. (1 / 0 = 1), which answers
    // .F.
    Value logic(const Expr::Node& n) {
        const bool isAnd = n.kind == NodeKind::And;
        Value l = eval(*n.kids[0]);
        if (!l.ok()) return l;
        if (!l.item.isLogical()) return failed(isAnd ? "Type mismatch: .AND." : "Type mismatch: .OR.");
        if (l.item.asLogical() != isAnd) return l; // decided by the left side
        Value r = eval(*n.kids[1]);
        if (!r.ok()) return r;
        if (!r.item.isLogical()) return failed(isAnd ? "Type mismatch: .AND." : "Type mismatch: .OR.");
        return r;
    }

    // Answers -1, 0 or 1. Both items must be of the same type, and that type text, number, date or
    // logical; compare() has checked this before calling. Texts are ordered by their bytes, and
    // .F. comes before .T.
    static int order(const Item& l, const Item& r) {
        if (l.isString()) {
            const int c = l.asString().compare(r.asString());
            return c < 0 ? -1 : c > 0;
        }
        if (l.isNumber()) {
            const double x = l.asDouble(), y = r.asDouble();
            return x < y ? -1 : x > y;
        }
        if (l.isDate()) return l.asDate().julian < r.asDate().julian ? -1 : l.asDate().julian > r.asDate().julian;
        return static_cast<int>(l.asLogical()) - static_cast<int>(r.asLogical());
    }

    static Value compare(const std::string& op, const Item& l, const Item& r) {
        if (op == "$") {
            if (!l.isString() || !r.isString()) return failed("Type mismatch: $");
            // An empty left side counts as contained in any text, an empty one included.
            return ok(Item::logical(l.asString().empty() || r.asString().find(l.asString()) != std::string::npos));
        }
        const bool eqOp = op == "=" || op == "==" || op == "!=" || op == "<>" || op == "#";
        // NIL equals only NIL and has no order: NIL = 5 is .F., NIL <> 5 is .T., and NIL < 5 is a
        // type mismatch.
        if (l.isNil() || r.isNil()) {
            if (!eqOp) return failed("Type mismatch: " + op);
            const bool same = l.isNil() && r.isNil();
            return ok(Item::logical((op == "=" || op == "==") ? same : !same));
        }
        if (l.type() != r.type() || l.isArray() || l.isBlock() || l.isObject()) return failed("Type mismatch: " + op);
        bool equal = false;
        // == compares texts byte for byte, while the other operators leave equality to
        // textEquals(). For the remaining types = and == mean the same.
        if (l.isString()) equal = op == "==" ? l.asString() == r.asString() : textEquals(l.asString(), r.asString());
        else equal = order(l, r) == 0;
        if (op == "=" || op == "==") return ok(Item::logical(equal));
        if (eqOp) return ok(Item::logical(!equal));
        const int c = order(l, r);
        // textEquals() and the byte order are separate tests that may disagree. Equality wins, so
        // for two texts it holds equal, < and > are false while <= and >= are true.
        if (op == "<") return ok(Item::logical(c < 0 && !equal));
        if (op == ">") return ok(Item::logical(c > 0 && !equal));
        if (op == "<=") return ok(Item::logical(c < 0 || equal));
        return ok(Item::logical(c > 0 || equal)); // >=
    }

    // Applies one binary operator to two computed operands. The branches run from the special
    // types to plain numbers: comparisons, two texts, dates, then exact integers, and doubles
    // last.
    static Value binary(const std::string& op, const Item& l, const Item& r) {
        // Of the operators longer than one character only ** is arithmetic.
        if (op.size() > 1 && op != "**") return compare(op, l, r);
        if (op == "=" || op == "<" || op == ">" || op == "#" || op == "$") return compare(op, l, r);
        if (l.isString() && r.isString()) {
            if (op == "+") return textValue(l.asString() + r.asString());
            if (op == "-") {
                // The left side's trailing blanks move to the end.
                const std::string left = RTRIM(l.asString());
                // The total length stays the sum of both sides: "AB  " - "CD" gives "ABCD  ".
                return textValue(left + r.asString() + std::string(l.asString().size() - left.size(), ' '));
            }
            return failed("Type mismatch: " + op);
        }
        if (l.isDate() && r.isNumber() && (op == "+" || op == "-")) {
            const double days = r.asDouble();
            // Bounds the day count before the cast, which would be undefined for a double outside
            // the integer range. A fraction of a day is dropped afterwards: adding 1.9 adds one
            // day.
            if (!std::isfinite(days) || std::fabs(days) > 1e7) return failed("Date out of range");
            const int64_t delta = static_cast<int64_t>(days);
            if (l.asDate().empty()) return failed("Date out of range");
            return dateValue(l.asDate().julian + (op == "+" ? delta : -delta));
        }
        // Adding works in either order, but only + is swapped: a number minus a date falls through
        // to the type mismatch.
        if (l.isNumber() && r.isDate() && op == "+") return binary(op, r, l);
        // The difference of two dates is a number of days, negative when the left date is the
        // earlier one.
        if (l.isDate() && r.isDate() && op == "-") return integerValue(int64_t{l.asDate().julian} - r.asDate().julian);
        if (!l.isNumber() || !r.isNumber()) return failed("Type mismatch: " + op);
        const double x = l.asDouble(), y = r.asDouble();
        const uint16_t dl = decimalsOf(l), dr = decimalsOf(r);
        // Zero and -1 are left to the code below. Zero gets its error message there, and -1 goes
        // through fmod because the smallest 64-bit integer % -1 overflows in C++. The sign follows
        // the left operand: -7 % 3 is -1.
        if (isIntegral(l) && isIntegral(r) && op == "%" && r.asInt() != 0 && r.asInt() != -1) {
            return integerValue(l.asInt() % r.asInt());
        }
        if (isIntegral(l) && isIntegral(r) && (op == "+" || op == "-" || op == "*")) {
            int64_t out = 0;
            const int64_t a = l.asInt(), b = r.asInt();
            const bool overflow = op == "+" ? __builtin_add_overflow(a, b, &out)
                                  : op == "-" ? __builtin_sub_overflow(a, b, &out)
                                              : __builtin_mul_overflow(a, b, &out);
            // On overflow the result is not an error: the operation is repeated below in doubles,
            // which keeps the magnitude but not every digit.
            if (!overflow) return integerValue(out);
        }
        if (op == "+") return numberValue(x + y, std::max(dl, dr));
        if (op == "-") return numberValue(x - y, std::max(dl, dr));
        // The decimals of both factors add up, at most 15: 1.25 * 0.5 has 2 + 1 = 3 decimals and
        // gives 0.625.
        if (op == "*") return numberValue(x * y, static_cast<uint16_t>(std::min(dl + dr, 15)));
        if (op == "/" || op == "%") {
            if (y == 0) return failed("Division by zero");
            if (op == "%") return numberValue(std::fmod(x, y), std::max(dl, dr));
            // Division yields a double even for two integers. The decimals from the settings are
            // attached to the value, which is not rounded here.
            return numberValue(x / y, settings().decimals);
        }
        return numberValue(std::pow(x, y), settings().decimals); // **
    }

    Value call(const Expr::Node& n) {
        // Handled before the arguments are evaluated, so that only the chosen branch runs: IIF(N =
        // 0, 0, 1 / N) does not divide by zero.
        if (n.fn == Fn::Iif) {
            Value c = eval(*n.kids[0]);
            if (!c.ok()) return c;
            if (!c.item.isLogical()) return failed("Type mismatch: IIF");
            return eval(*n.kids[c.item.asLogical() ? 1 : 2]);
        }
        std::vector<Item> a;
        for (const auto& k : n.kids) {
            Value v = eval(*k);
            if (!v.ok()) return v;
            a.push_back(std::move(v.item));
        }
        // Built once with the function's name, because most cases below return it when an argument
        // has the wrong type.
        const Value mismatch = failed("Type mismatch: " + n.name);
        auto text = [&](size_t i) -> const std::string& { return a[i].asString(); };
        auto needText = [&](size_t i) { return i < a.size() && a[i].isString(); };
        int64_t count = 0;
        switch (n.fn) {
        case Fn::Upper: return needText(0) ? textValue(UPPER(text(0))) : mismatch;
        case Fn::Lower: return needText(0) ? textValue(lower(text(0))) : mismatch;
        case Fn::Alltrim: return needText(0) ? textValue(ALLTRIM(text(0))) : mismatch;
        case Fn::Ltrim: return needText(0) ? textValue(LTRIM(text(0))) : mismatch;
        case Fn::Rtrim: return needText(0) ? textValue(RTRIM(text(0))) : mismatch;
        case Fn::Len: return needText(0) ? integerValue(LEN(text(0))) : mismatch;
        case Fn::Val: return needText(0) ? val(text(0)) : mismatch;
        case Fn::Ctod: return needText(0) ? ok(Item::date(ctod(text(0)))) : mismatch;
        case Fn::Dtos: return a[0].isDate() ? textValue(DTOS(a[0].asDate())) : mismatch;
        case Fn::Empty: return ok(Item::logical(EMPTY(a[0])));
        case Fn::Deleted: return ok(Item::logical(src_.deleted()));
        // A record number is unsigned 32-bit and may exceed the plain integer range;
        // integerValue() then makes it a long item.
        case Fn::Recno: return integerValue(src_.recNo());
        case Fn::Str: return str(a, mismatch);
        case Fn::Substr: {
            if (!needText(0) || !countArg(a[1], count)) return mismatch;
            const int64_t size = LEN(text(0));
            int64_t start = count;
            // A negative start counts from the end: SUBSTR("HELLO", -2) starts at 5 - 2 + 1 = 4
            // and gives "LO". A start before the first character is moved to 1, as is 0.
            if (start < 0) start = std::max<int64_t>(size + start + 1, 1);
            if (start == 0) start = 1;
            int64_t len = size;
            if (a.size() > 2 && !countArg(a[2], len)) return mismatch;
            // Also covers an empty text, where size is 0 and start at least 1. Past this test
            // start - 1 is a valid offset for substr().
            if (start > size || len <= 0) return ok(Item::string(""));
            return textValue(text(0).substr(static_cast<size_t>(start - 1), static_cast<size_t>(std::min(len, size))));
        }
        case Fn::Left:
        case Fn::Right: {
            if (!needText(0) || !countArg(a[1], count)) return mismatch;
            const size_t size = text(0).size();
            // Kept between 0 and the size of the text, so size - take cannot wrap around for
            // RIGHT.
            const size_t take = count <= 0 ? 0 : std::min(size, static_cast<size_t>(count));
            return textValue(n.fn == Fn::Left ? text(0).substr(0, take) : text(0).substr(size - take));
        }
        case Fn::Padr:
        case Fn::Padl: {
            if (!countArg(a[1], count)) return mismatch;
            // Tested before the text is built, so a huge width allocates nothing. countArg() has
            // clamped such a width to one above the limit, which is enough to be caught here.
            if (count > static_cast<int64_t>(kExprMaxString)) return failed("Text too long");
            char fill = ' ';
            if (a.size() > 2) {
                if (!needText(2)) return mismatch;
                if (!text(2).empty()) fill = text(2)[0];
            }
            std::string s = asPadText(a[0]);
            if (count <= 0) return ok(Item::string(""));
            const size_t width = static_cast<size_t>(count);
            if (n.fn == Fn::Padr) {
                // resize() does both jobs: it fills a short text on the right and cuts a long one.
                s.resize(width, fill);
                return textValue(std::move(s));
            }
            if (s.size() >= width) return textValue(s.substr(0, width)); // cut on the right, as PADR
            // The missing characters go in front: PADL(7, 3, "0") gives "007".
            return textValue(std::string(width - s.size(), fill) + s);
        }
        case Fn::Iif: break;
        }
        return failed("Invalid expression");
    }

    // STR with one argument uses the width and decimals the number carries. With more arguments
    // those two are replaced on a copy of the number, so the item itself is unchanged.
    static Value str(const std::vector<Item>& a, const Value& mismatch) {
        if (!a[0].isNumber()) return mismatch;
        if (a.size() == 1) return textValue(STR(a[0]));
        int64_t len = 0, dec = 0;
        if (!countArg(a[1], len) || (a.size() > 2 && !countArg(a[2], dec))) return mismatch;
        if (len > 255 || dec > 15) return failed("Text too long");
        if (len <= 0) len = 10;
        if (dec < 0) dec = 0;
        Number num = a[0].asNumber();
        if (!std::isfinite(num.asDouble())) return failed("Numeric overflow");
        // Decimals can be shown only for a double, so an integer is converted when some are asked
        // for: STR(5, 8, 2) formats 5.0 in width 8 with 2 decimals. The double is filled in before
        // kind is changed to refer to it.
        if (a.size() > 2 && dec > 0 && num.kind != NumberKind::Double) {
            num.d = num.asDouble();
            num.kind = NumberKind::Double;
        }
        num.width = static_cast<uint16_t>(len);
        // A double given a length but no decimals is formatted with none: STR(3.75, 6) asks for
        // width 6 and 0 decimals.
        num.decimals = num.kind == NumberKind::Double ? static_cast<uint16_t>(a.size() > 2 ? dec : 0) : 0;
        return textValue(STR(num));
    }

    ExprSource& src_;
};

} // namespace

// Defined in this source file because destroying the tree needs the complete Node type.
Expr::~Expr() = default;

// Lexes the whole text, then parses it. The answer is either a complete tree or null with the
// reason in *error, when the caller passed a place for it. A successful compile leaves *error
// untouched.
std::shared_ptr<const Expr> Expr::compile(std::string_view text, std::string* error, const ExprFieldCheck& check) {
    std::string message;
    auto give = [&](std::string m) -> std::shared_ptr<const Expr> {
        if (error) *error = std::move(m);
        return nullptr;
    };
    if (text.size() > kExprMaxText) return give("Expression too long");
    std::vector<Token> tokens;
    Lexer lexer(text);
    if (!lexer.run(tokens, message)) return give(message);
    // A single token can only be the End token, so the text was empty or all blanks.
    if (tokens.size() == 1) return give("Empty expression");
    Parser parser(std::move(tokens), check);
    NodePtr root = parser.parseAll(message);
    if (!root) return give(message.empty() ? std::string("Invalid expression") : message);
    std::shared_ptr<Expr> e(new Expr());
    e->text_ = std::string(text);
    e->root_ = std::move(root);
    return e;
}

// Leaves the tree as it is, so one compiled expression can be evaluated again and again with
// different sources. On failure result is reset to NIL, and no earlier value of the caller's
// survives in it.
bool Expr::eval(ExprSource& source, Item& result, std::string* error) const {
    Evaluator ev(source);
    Value v = ev.eval(*root_);
    if (!v.ok()) {
        result = Item();
        if (error) *error = v.error;
        return false;
    }
    result = std::move(v.item);
    return true;
}

// --- Work areas ------------------------------------------------------------

namespace {

// An empty alias means the area that is current at the moment of the call. An unknown alias, for
// which areaOfAlias() answers 0, gives null.
WorkArea* areaFor(std::string_view alias) {
    if (alias.empty()) return currentArea();
    const uint16_t n = areaOfAlias(alias);
    return n ? areaByNumber(n) : nullptr;
}

// Answers a position counted from 0, or -1 when absent. The area must not be null, and the
// comparison is exact, so it matches names stored in upper case like those from the lexer.
int fieldIndex(const WorkArea* a, std::string_view name) {
    for (size_t i = 0; i < a->fields.size(); ++i) {
        if (a->fields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

} // namespace

// The area and the position are looked up anew for each value, so an expression follows the work
// area as it changes. A read that the driver fails also answers false, which the evaluator reports
// as an unknown field.
bool ExprAreaSource::field(std::string_view alias, std::string_view name, Item& value) {
    WorkArea* a = areaFor(alias);
    if (!a) return false;
    const int i = fieldIndex(a, name);
    if (i < 0) return false;
    // The operation table counts fields from 1, fieldIndex() from 0.
    return callArea(a, &OpTable::GetValue, static_cast<uint16_t>(i + 1), value) == kSuccess;
}

// There is no way to report an error from here: a failed call reads as not deleted, and in recNo()
// below as record 0.
bool ExprAreaSource::deleted() {
    bool d = false;
    if (callArea(currentArea(), &OpTable::dbDeleted, &d) != kSuccess) return false;
    return d;
}

uint32_t ExprAreaSource::recNo() {
    uint32_t n = 0;
    if (callArea(currentArea(), &OpTable::dbRecNo, &n) != kSuccess) return 0;
    return n;
}

// Names are checked against the given area while compiling. Evaluation through ExprAreaSource
// resolves a name without alias in the area current at that time, so the same area should be
// selected then. With a null area a name without alias is refused.
std::shared_ptr<const Expr> compileForArea(WorkArea* area, std::string_view text, std::string* error) {
    ExprFieldCheck check = [area](std::string_view alias, std::string_view name) {
        const WorkArea* a = area;
        // The area's own alias is checked on the area that was passed, without a lookup; other
        // aliases are looked up among the open areas.
        if (!alias.empty() && (!area || alias != area->alias)) a = areaFor(alias);
        return a && fieldIndex(a, name) >= 0;
    };
    return Expr::compile(text, error, check);
}

// The block shares ownership of the tree, so the expression lives as long as the block does.
// Arguments passed to the block are ignored.
Item exprBlock(std::shared_ptr<const Expr> expr) {
    return Item::block([expr = std::move(expr)](std::span<Item>) -> Item {
        if (!expr) return Item();
        ExprAreaSource source;
        Item result;
        // The answer and the message are dropped on purpose of the block's form: a failed
        // evaluation has set result to NIL, and that is what the block returns.
        expr->eval(source, result);
        return result;
    });
}

} // namespace plat
