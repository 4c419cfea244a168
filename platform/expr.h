// The platform's expression language: the texts of key, filter, locate and
// relation expressions compiled into a tree and evaluated over work areas.
//
// The language: field names (NAME, ALIAS->NAME, FIELD->NAME), literals
// (text in "", '' or [], numbers, dates 0dYYYYMMDD or {^YYYY-MM-DD}, the
// logicals .T. .F. .Y. .N.), arithmetic (+ - * / % **), comparison
// (= == != <> # < <= > >= $), .AND. .OR. .NOT. !, parentheses, and the
// functions UPPER LOWER STR VAL DTOS CTOD SUBSTR LEFT RIGHT PADR PADL
// ALLTRIM LTRIM RTRIM TRIM IIF DELETED RECNO EMPTY LEN. Names and keywords
// ignore ASCII case.
//
// Safety: an expression can do nothing but compute a value. Compiling
// bounds the text's length, the tree's depth and every literal; evaluating
// bounds the length of every text it builds. A text that does not compile
// and a value that cannot be computed are answered as an error message,
// never as a crash or an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/item.h"

namespace plat {

struct WorkArea;

inline constexpr size_t kExprMaxText = 262144;    // bytes of expression text (key texts may be long)
inline constexpr int kExprMaxDepth = 100;         // height of the compiled tree
inline constexpr size_t kExprMaxString = 65535;   // bytes of any text value built
inline constexpr size_t kExprMaxNumberDigits = 30; // digits of a number literal

// What an evaluation reads. The default (ExprAreaSource) reads the work
// areas: a field without alias from the current area, ALIAS->NAME from the
// area of that alias.
class ExprSource {
public:
    virtual ~ExprSource() = default;
    // alias is upper case, empty for none (FIELD-> counts as none); name
    // upper case. Answers false when there is no such field.
    virtual bool field(std::string_view alias, std::string_view name, Item& value) = 0;
    virtual bool deleted() = 0;
    virtual uint32_t recNo() = 0;
};

class ExprAreaSource final : public ExprSource {
public:
    bool field(std::string_view alias, std::string_view name, Item& value) override;
    bool deleted() override;
    uint32_t recNo() override;
};

// Checks a field name at compile time (alias upper case or empty, name
// upper case); null accepts every name.
using ExprFieldCheck = std::function<bool(std::string_view alias, std::string_view name)>;

class Expr {
public:
    struct Node;
    ~Expr();
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;

    // Compiles text; on failure answers null and puts the reason into
    // *error (when given), e.g. "Unknown function: FOO at 1".
    static std::shared_ptr<const Expr> compile(std::string_view text, std::string* error = nullptr,
                                               const ExprFieldCheck& check = nullptr);

    // Evaluates; on failure answers false, leaves result NIL and puts the
    // reason into *error.
    bool eval(ExprSource& source, Item& result, std::string* error = nullptr) const;

    const std::string& text() const { return text_; }

private:
    Expr() = default;
    std::string text_;
    std::unique_ptr<Node> root_;
};

// Compiles text for the work area: a field without alias must be one of the
// area's fields, ALIAS->NAME one of that open area's fields (the area's own
// alias included). Answers null with *error on failure.
std::shared_ptr<const Expr> compileForArea(WorkArea* area, std::string_view text, std::string* error = nullptr);

// A block value that evaluates the expression over the work areas (the
// area to read being the current one when it runs); an evaluation error
// answers NIL.
Item exprBlock(std::shared_ptr<const Expr> expr);

} // namespace plat
