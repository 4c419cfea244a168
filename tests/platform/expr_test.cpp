// The expression compiler and evaluator: a table of texts and their values,
// texts that must not compile, values that cannot be computed, and hostile
// texts (deep nesting, huge literals and results, unknown names).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/expr.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace {

using plat::Item;

// Fields of one record, without work areas.
class RecordSource : public plat::ExprSource {
public:
    // Keys are upper case, with "ALIAS->" in front where there is an alias. The lookup is exact,
    // so "name" in a text finds NAME only because the compiler hands the name over in upper case.
    std::map<std::string, Item> fields;
    bool isDeleted = false;
    // The value RECNO() must give back; the table of values expects 7.
    uint32_t record = 7;
    // Answering false leaves value untouched and makes the evaluation fail with "Unknown field".
    // FIELD->QTY finds the key QTY, so the FIELD prefix has to arrive here as an empty alias.
    bool field(std::string_view alias, std::string_view name, Item& value) override {
        auto it = fields.find(alias.empty() ? std::string(name) : std::string(alias) + "->" + std::string(name));
        if (it == fields.end()) return false;
        value = it->second;
        return true;
    }
    bool deleted() override { return isDeleted; }
    uint32_t recNo() override { return record; }
};

// The values are chosen for what the rows test: NAME is padded to ten characters for LEN, TRIM and
// the comparisons, PRICE has two decimals that a product must keep, and BORN is a leap day, so
// adding one must give 1 March.
RecordSource sample() {
    RecordSource s;
    s.fields["NAME"] = Item::string("Smith     ");
    s.fields["QTY"] = Item::integer(12);
    s.fields["PRICE"] = Item::dbl(2.5, 10, 2);
    s.fields["BORN"] = Item::date(plat::Date::fromYmd(2024, 2, 29));
    s.fields["PAID"] = Item::logical(true);
    s.fields["CUST->CITY"] = Item::string("Oslo");
    return s;
}

// Renders a value as type letter and text, so one column holds any kind.
std::string shown(const Item& v) {
    switch (v.type()) {
    case plat::ItemType::Nil: return "U:";
    case plat::ItemType::Logical: return v.asLogical() ? "L:T" : "L:F";
    // STR pads on the left and ALLTRIM takes that off, but the decimals stay: 7 and 8.00 show as
    // "N:7" and "N:8.00", so the rows check the number of decimals too.
    case plat::ItemType::Number: return "N:" + plat::ALLTRIM(plat::STR(v));
    // An empty date shows as eight blanks after the letter, not as an empty text.
    case plat::ItemType::Date: return "D:" + plat::DTOS(v.asDate());
    case plat::ItemType::String: return "C:" + v.asString();
    default: return std::string(1, v.typeCode());
    }
}

// Gives the rendered value, or one of two marker words that tell at which stage the text failed.
// The error text is written only on failure; after a success the caller's string keeps what it
// held. Each call evaluates against a new sample record, so no state passes from one text to the
// next.
std::string run(const std::string& text, std::string* error = nullptr) {
    std::string message;
    auto e = plat::Expr::compile(text, &message);
    if (!e) {
        if (error) *error = message;
        return "compile error";
    }
    RecordSource s = sample();
    Item out;
    if (!e->eval(s, out, &message)) {
        if (error) *error = message;
        return "eval error";
    }
    return shown(out);
}

TEST(Expr, Values) {
    // Equality of texts depends on the exact setting: NAME='Smi' is true only while it is off, so
    // a value left by another test would change results.
    plat::resetSettings();
    struct Row { const char* text; const char* want; };
    // Some results need a rule to read them. Text minus text moves the left side's trailing blanks
    // to the end, so 'ab '-'cd' gives "abcd ". Division and power show two decimals, an integer
    // remainder none. BORN-29 goes from 29 February back to 31 January. With the settings reset,
    // the two-digit year 26 is read as 1926.
    const Row rows[] = {
        // literals
        {"1", "N:1"}, {"1.25", "N:1.25"}, {"\"ab\"", "C:ab"}, {"'ab'", "C:ab"}, {"[a'b]", "C:a'b"},
        {".T.", "L:T"}, {".f.", "L:F"}, {".y.", "L:T"}, {"0d20240131", "D:20240131"},
        {"{^2024-01-31}", "D:20240131"}, {"0d00000000", "D:        "}, {"{}", "D:        "},
        // fields
        {"name", "C:Smith     "}, {"FIELD->QTY", "N:12"}, {"cust->city", "C:Oslo"},
        // arithmetic
        {"1+2*3", "N:7"}, {"(1+2)*3", "N:9"}, {"-QTY+2", "N:-10"}, {"7%3", "N:1"}, {"2**3", "N:8.00"},
        {"QTY*PRICE", "N:30.00"}, {"PRICE+1", "N:3.50"}, {"10/4", "N:2.50"}, {"2147483647+1", "N:2147483648"},
        {"'ab '+'cd'", "C:ab cd"}, {"'ab '-'cd'", "C:abcd "}, {"BORN+1", "D:20240301"}, {"1+BORN", "D:20240301"},
        {"BORN-0d20240228", "N:1"}, {"BORN-29", "D:20240131"},
        // comparison
        {"NAME='Smi'", "L:T"}, {"NAME=='Smi'", "L:F"}, {"NAME=='Smith     '", "L:T"}, {"NAME!='Smi'", "L:F"},
        {"NAME<>'Jones'", "L:T"}, {"NAME#'Jones'", "L:T"}, {"QTY<13", "L:T"}, {"QTY<=12", "L:T"},
        {"QTY>12", "L:F"}, {"QTY>=12", "L:T"}, {"'mit' $ NAME", "L:T"}, {"'xyz' $ NAME", "L:F"},
        {"BORN>0d20240101", "L:T"}, {"'a'<'b'", "L:T"}, {"PAID=.T.", "L:T"},
        // logic
        {"PAID .AND. QTY>10", "L:T"}, {"!PAID .OR. QTY=12", "L:T"}, {".NOT. PAID", "L:F"},
        {".F. .AND. NOSUCH", "L:F"}, {".T. .OR. NOSUCH", "L:T"}, // short circuit: never read
        // functions
        {"UPPER('aBc')", "C:ABC"}, {"LOWER('aBc')", "C:abc"}, {"STR(QTY)", "N:" /* replaced below */},
        {"STR(3.14159,6,2)", "C:  3.14"}, {"STR(42,5)", "C:   42"}, {"STR(12345,3)", "C:***"},
        {"VAL(' 12.50')", "N:12.50"}, {"VAL('-7x')", "N:-7"}, {"VAL('abc')", "N:0"},
        {"DTOS(BORN)", "C:20240229"}, {"DTOS(CTOD('02/29/2024'))", "C:20240229"}, {"DTOS(CTOD('x'))", "C:        "},
        {"DTOS(CTOD('01/02/26'))", "C:19260102"},
        {"SUBSTR('abcdef',2,3)", "C:bcd"}, {"SUBSTR('abcdef',-2)", "C:ef"}, {"SUBSTR('abc',9)", "C:"},
        {"LEFT('abc',2)", "C:ab"}, {"RIGHT('abc',2)", "C:bc"}, {"RIGHT('abc',9)", "C:abc"}, {"LEFT('abc',-1)", "C:"},
        {"PADR('ab',4)+'|'", "C:ab  |"}, {"PADL('ab',4,'0')", "C:00ab"}, {"PADL(QTY,4)", "C:  12"},
        {"PADR('abcdef',3)", "C:abc"}, {"ALLTRIM('  a  ')", "C:a"}, {"LTRIM('  a ')", "C:a "},
        {"RTRIM(' a  ')", "C: a"}, {"TRIM(NAME)", "C:Smith"}, {"IIF(PAID,'y',NOSUCH)", "C:y"},
        {"IIF(QTY>20,1,2)", "N:2"}, {"DELETED()", "L:F"}, {"RECNO()", "N:7"}, {"EMPTY('  ')", "L:T"},
        {"EMPTY(QTY)", "L:F"}, {"LEN(NAME)", "N:10"}, {"upper(trim(name))+str(qty,3)", "C:SMITH 12"},
    };
    for (const Row& r : rows) {
        std::string error;
        std::string want = r.want;
        // The default width is up to plat::STR, so this row only checks that the expression gives
        // the same text as a direct call; the want in the table is not used.
        if (std::string(r.text) == "STR(QTY)") want = "C:" + plat::STR(Item::integer(12));
        EXPECT_EQ(run(r.text, &error), want) << r.text << " " << error;
    }
}

TEST(Expr, CompileErrors) {
    // The text is a std::string because two rows are built at run time; a pointer into such a
    // temporary would dangle.
    struct Row { std::string text; const char* message; };
    // Positions count from 1. A missing operand is reported one past the end: "1 +" has three
    // characters and fails at 4. A wrong call is reported at its name, not at its arguments. The
    // length check comes ahead of the parsing: the last row is one long run of digits, yet it is
    // not called a number that is too long.
    const Row rows[] = {
        {"", "Empty expression"},
        {"   ", "Empty expression"},
        {"1 +", "Unexpected end of expression at 4"},
        {"(1", "Unbalanced parenthesis at 3"},
        {"1)", "Unbalanced parenthesis at 2"},
        {"FOO(1)", "Unknown function: FOO at 1"},
        {"UPPER()", "Wrong number of arguments: UPPER at 1"},
        {"IIF(.T.,1)", "Wrong number of arguments: IIF at 1"},
        {"'abc", "Unterminated text at 1"},
        {"1 @ 2", "Unexpected character at 3"},
        {".X.", "Unexpected character at 1"},
        {"0d2024013", "Invalid date at 1"},
        {"0d20240230", "Invalid date at 1"},
        {"{^2024-13-01}", "Invalid date at 1"},
        {"A->", "Field name expected at 4"},
        {"1 2", "Unexpected text at 3"},
        {std::string(31, '9'), "Number too long at 1"},
        {std::string(plat::kExprMaxText + 1, '1'), "Expression too long"},
    };
    for (const Row& r : rows) {
        std::string error;
        EXPECT_EQ(run(r.text, &error), "compile error") << r.text;
        EXPECT_EQ(error, r.message) << r.text;
    }
}

TEST(Expr, EvaluationErrors) {
    struct Row { const char* text; const char* message; };
    // These texts all compile, even UPPER(1) and the unknown fields, and fail only when their
    // values are worked out, so the messages carry no position. The date row goes one day past 31
    // December 9999, and 10**400 is beyond a double, which ends near 1.8e308. STR has a tighter
    // limit than PADR, which may build 65535 characters.
    const Row rows[] = {
        {"NOSUCH", "Unknown field: NOSUCH"},
        {"X->NAME", "Unknown field: X->NAME"},
        {"'a'+1", "Type mismatch: +"},
        {"QTY .AND. .T.", "Type mismatch: .AND."},
        {"!QTY", "Type mismatch: .NOT."},
        {"UPPER(1)", "Type mismatch: UPPER"},
        {"1/0", "Division by zero"},
        {"5%0", "Division by zero"},
        {"'a'<1", "Type mismatch: <"},
        {"IIF(1,2,3)", "Type mismatch: IIF"},
        {"0d99991231+1", "Date out of range"},
        {"10**400", "Numeric overflow"},
        {"STR(1,9999)", "Text too long"},
    };
    for (const Row& r : rows) {
        std::string error;
        EXPECT_EQ(run(r.text, &error), "eval error") << r.text;
        EXPECT_EQ(error, r.message) << r.text;
    }
}

// Texts an attacker could write: none may crash, recurse without bound or
// build a value without bound; each answers an error or a value.
TEST(Expr, HostileTexts) {
    std::string error;
    const std::string deepParens = std::string(2000, '(') + "1" + std::string(2000, ')');
    EXPECT_EQ(run(deepParens, &error), "compile error");
    // The refusal comes at the 101st parenthesis, so the parser gives up there instead of going
    // down all 2000 levels.
    EXPECT_EQ(error, "Expression nested too deeply at 101");

    std::string nots;
    for (int i = 0; i < 1000; ++i) nots += "!";
    EXPECT_EQ(run(nots + ".T.", &error), "compile error");
    // rfind with position 0 tests for a prefix, so the place of the refusal is left open here.
    EXPECT_EQ(error.rfind("Expression nested too deeply", 0), 0u) << error;

    std::string sum = "1";
    for (int i = 0; i < 1500; ++i) sum += "+1";
    EXPECT_EQ(run(sum, &error), "compile error"); // a left-deep chain is as deep as its length
    EXPECT_EQ(error.rfind("Expression nested too deeply", 0), 0u) << error;

    // Power is right-associative: a chain of it nests to the right, with
    // signs between its steps too; every step counts.
    for (const char* step : {"**1", "^1", "**-1", "^+1"}) {
        std::string chain = "1";
        // At four characters a step the longest chain has 120001 characters, and it must still be
        // refused for its depth, not for its length.
        for (int i = 0; i < 30000; ++i) chain += step;
        EXPECT_EQ(run(chain, &error), "compile error") << step;
        EXPECT_EQ(error.rfind("Expression nested too deeply", 0), 0u) << step << " " << error;
    }
    // Read from the right this is 2**9 = 512; from the left it would be 8**2 = 64.
    EXPECT_EQ(run("2**3**2"), "N:512.00");
    // The other reading, (2^-1)^2, would give 0.25.
    EXPECT_EQ(run("2^-1^2"), "N:0.50"); // 2^(-(1^2))

    std::string calls;
    // Calls count as levels just as parentheses do.
    for (int i = 0; i < 500; ++i) calls += "UPPER(";
    EXPECT_EQ(run(calls + "'a'" + std::string(500, ')'), &error), "compile error");

    // Within the bounds a nest is fine.
    EXPECT_EQ(run(std::string(40, '(') + "1" + std::string(40, ')')), "N:1");

    // Short enough to compile as a literal, since 31 digits are refused, yet far beyond a 64-bit
    // integer, which ends near 9.2e18. As a length, a position or a number of days it must
    // therefore be limited before it is converted.
    const std::string huge(29, '9');
    // Growth is capped: doubling a text, padding, repeated concatenation.
    EXPECT_EQ(run("PADR('a',100000)", &error), "eval error");
    EXPECT_EQ(error, "Text too long");
    EXPECT_EQ(run("PADL('a'," + huge + ")", &error), "eval error");
    // The largest length tried that is still allowed, so the cap must not be set lower than this.
    EXPECT_EQ(run("LEN(PADR('a',65535))"), "N:65535");
    const std::string big = "PADR('a',40000)";
    // Each half is within the cap; only the joined 80000 characters exceed it, so the check has to
    // sit in the concatenation as well.
    EXPECT_EQ(run(big + "+" + big, &error), "eval error");
    EXPECT_EQ(error, "Text too long");
    EXPECT_EQ(run("LEN(" + std::string("'") + std::string(4000, 'x') + "')"), "N:4000");

    // Odd numbers never reach undefined conversions.
    EXPECT_EQ(run("SUBSTR('abc'," + huge + "," + huge + ")"), "C:");
    // A start counted from the end that lies before the first character means the first character,
    // so the whole text comes back.
    EXPECT_EQ(run("SUBSTR('abc',-" + huge + ")"), "C:abc");
    // The result, 2 to the power 31, is one more than a signed 32-bit integer holds, so the
    // negation must widen.
    EXPECT_EQ(run("-(-2147483648)"), "N:2147483648");
    // The smallest integer modulo -1 has no integer answer (the division
    // traps): it is computed as a number.
    const std::string smallest = "(-2147483648*2147483648*2)";
    // The product is -(2 to the power 63), the lowest 64-bit integer, and one less leaves that
    // range. Only the type letter is compared, as the digits then come from a rounded number.
    EXPECT_EQ(run(smallest + "-1", &error).substr(0, 2), "N:");
    EXPECT_EQ(run(smallest + "%-1", &error), "N:0.00") << error;
    EXPECT_EQ(run(smallest + "%(-1)", &error), "N:0.00") << error;
    // The decimals show the way taken: modulo 1 stays with integers and gives "0", while modulo -1
    // above gives "0.00".
    EXPECT_EQ(run(smallest + "%1", &error), "N:0") << error;
    EXPECT_EQ(run("999999999999999999*999999999999999999", &error).substr(0, 2), "N:");
    EXPECT_EQ(run("BORN+" + huge + "", &error), "eval error");
    // Inside quotes the digit limit for literals does not apply, so the text compiles and VAL has
    // to refuse it.
    EXPECT_EQ(run("VAL('" + std::string(40, '9') + "')", &error), "eval error");

    // Bytes outside ASCII and NULs are text, not syntax.
    EXPECT_EQ(run(std::string("'a\0b'", 5)), std::string("C:a\0b", 5));
    EXPECT_EQ(run("\xff"), "compile error");
}

TEST(Expr, FieldCheckAtCompile) {
    std::string error;
    // Accepts NAME without an alias and nothing else. It compares with upper case although the
    // texts are in lower case, so names must be folded before the check is asked.
    plat::ExprFieldCheck known = [](std::string_view alias, std::string_view name) {
        return alias.empty() && name == "NAME";
    };
    EXPECT_TRUE(plat::Expr::compile("UPPER(name)", &error, known));
    EXPECT_FALSE(plat::Expr::compile("UPPER(other)", &error, known));
    // With a check the unknown field is found at compile time, and the message gains a position:
    // "other" starts at character 7, after "UPPER(".
    EXPECT_EQ(error, "Unknown field: OTHER at 7");
    EXPECT_FALSE(plat::Expr::compile("x->name", &error, known));
    EXPECT_EQ(error, "Unknown field: X->NAME at 1");
}

TEST(Expr, ExactSettingChangesEquality) {
    plat::resetSettings();
    // With exact off the comparison ends with the right-hand text, so 'abc' equals 'ab'.
    EXPECT_EQ(run("'abc'='ab'"), "L:T");
    plat::settings().exact = true;
    EXPECT_EQ(run("'abc'='ab'"), "L:F");
    // Exact still ignores trailing blanks, so the padded text stays equal.
    EXPECT_EQ(run("'ab  '='ab'"), "L:T");
    // The settings are shared by the whole program; without this reset exact would stay on for the
    // tests that follow.
    plat::resetSettings();
}

} // namespace
