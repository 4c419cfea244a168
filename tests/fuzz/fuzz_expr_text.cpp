// Fuzz target of the platform's expression compiler and evaluator:
// arbitrary bytes are an expression text, compiled with a field check that
// knows four fields and evaluated over one fixed record (no work areas).
//
// Whatever the text, compiling answers an expression or an error message;
// evaluating answers a value or an error message (and NIL); no text value
// grows beyond kExprMaxString. Anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/expr.h"

namespace {

class FixedRecord final : public plat::ExprSource {
public:
    bool field(std::string_view alias, std::string_view name, plat::Item& value) override {
        if (!alias.empty() && alias != "T") return false;
        if (name == "NAME") value = plat::Item::string("Smith     ");
        else if (name == "QTY") value = plat::Item::integer(12);
        else if (name == "PRICE") value = plat::Item::dbl(2.5, 10, 2);
        else if (name == "BORN") value = plat::Item::date(plat::Date::fromYmd(2024, 2, 29));
        else return false;
        return true;
    }
    bool deleted() override { return false; }
    uint32_t recNo() override { return 7; }
};

bool known(std::string_view alias, std::string_view name) {
    return (alias.empty() || alias == "T") && (name == "NAME" || name == "QTY" || name == "PRICE" || name == "BORN");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    auto expr = plat::Expr::compile(text, &error, known);
    if (!expr) {
        if (error.empty()) std::abort();
        return 0;
    }
    FixedRecord record;
    plat::Item result;
    error.clear();
    if (!expr->eval(record, result, &error)) {
        if (error.empty() || !result.isNil()) std::abort();
        return 0;
    }
    if (result.isString() && result.asString().size() > plat::kExprMaxString) std::abort();
    return 0;
}
