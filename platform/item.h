// Dynamic values ("items") of the runtime platform.
//
// Every value that script-level code, table drivers and native functions
// hand each other is an Item: NIL, logical, number, date, character string
// (or memo), array, block or object. Strings are byte strings (binary safe,
// any code page). Arrays, blocks and objects have reference semantics: a
// copied Item refers to the same array, block or object.
//
// Numbers keep how they were made: an integer (32-bit), a long (64-bit) or a
// double, each with a display width and a count of decimals, which STR()
// and the log renderers use.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plat {

class Item;

// Base of every object value (the error object is one). send() answers a
// message such as "SUBSYSTEM"; an unknown message answers NIL.
class Object {
public:
    virtual ~Object() = default;
    virtual std::string className() const = 0;
    virtual Item send(std::string_view message) const;
};

// A callable block: receives its arguments, answers one value.
using BlockFn = std::function<Item(std::span<Item> args)>;

enum class ItemType : uint8_t { Nil, Logical, Number, Date, String, Array, Block, Object };
enum class NumberKind : uint8_t { Integer, Long, Double };

struct Number {
    NumberKind kind = NumberKind::Integer;
    int64_t i = 0;      // Integer and Long
    double d = 0.0;     // Double
    uint16_t width = 0; // display width; 0 = the platform's default
    uint16_t decimals = 0;
    double asDouble() const { return kind == NumberKind::Double ? d : static_cast<double>(i); }
};

// A date as a Julian day number; 0 is the empty date.
struct Date {
    int32_t julian = 0;
    bool empty() const { return julian == 0; }
    static Date fromYmd(int year, int month, int day); // invalid -> empty
    void toYmd(int& year, int& month, int& day) const; // empty -> 0,0,0
};

struct StringValue {
    std::string bytes;
    bool memo = false; // type "M" rather than "C"
};

using ItemArray = std::vector<Item>;

class Item {
public:
    Item() = default; // NIL
    static Item logical(bool v);
    static Item integer(int32_t v, uint16_t width = 0);
    static Item longNum(int64_t v, uint16_t width = 0);
    static Item dbl(double v, uint16_t width = 0, uint16_t decimals = 0);
    static Item number(const Number& n);
    static Item date(Date d);
    static Item string(std::string bytes);
    static Item memo(std::string bytes);
    static Item array(ItemArray elements = {});
    static Item block(BlockFn fn);
    static Item object(std::shared_ptr<Object> obj);

    ItemType type() const;
    // The platform's one-letter type code: "U", "L", "N", "D", "C", "M",
    // "A", "B" or "O".
    char typeCode() const;

    bool isNil() const { return type() == ItemType::Nil; }
    bool isLogical() const { return type() == ItemType::Logical; }
    bool isNumber() const { return type() == ItemType::Number; }
    bool isDate() const { return type() == ItemType::Date; }
    bool isString() const { return type() == ItemType::String; } // C or M
    bool isArray() const { return type() == ItemType::Array; }
    bool isBlock() const { return type() == ItemType::Block; }
    bool isObject() const { return type() == ItemType::Object; }

    // Accessors answer a neutral value when the type differs (false, 0,
    // empty date, empty string, null pointer); they never throw.
    bool asLogical() const;
    const Number* asNumberPtr() const;
    Number asNumber() const;
    int64_t asInt() const;      // doubles truncate toward zero
    double asDouble() const;
    Date asDate() const;
    const std::string& asString() const;
    std::shared_ptr<ItemArray> asArray() const;
    std::shared_ptr<BlockFn> asBlock() const;
    std::shared_ptr<Object> asObject() const;

    // Calls a block value with the arguments; a non-block answers NIL.
    Item eval(std::span<Item> args) const;
    Item eval() const;

    // Same type and value; arrays, blocks and objects compare by identity.
    bool sameAs(const Item& other) const;

private:
    using Storage = std::variant<std::monostate, bool, Number, Date, StringValue,
                                 std::shared_ptr<ItemArray>, std::shared_ptr<BlockFn>,
                                 std::shared_ptr<Object>>;
    Storage v_;
};

} // namespace plat
