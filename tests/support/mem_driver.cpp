// The in-memory table driver for tests: see mem_driver.h.
//
// Each work area of the driver is a MemArea: the platform's common part
// followed by one pointer to the area's own state (created by dbNewArea,
// freed by dbRelease), so the zeroed block the platform allocates is a
// valid starting point. Tables are shared with the areas, so a test's
// reset() never leaves an open area pointing at freed rows.
#include "tests/support/mem_driver.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/expr.h"
#include "platform/rdd.h"
#include "platform/settings.h"
#include "platform/strfuncs.h"

namespace zentest {

using plat::Item;
using plat::kFailure;
using plat::kSuccess;
using plat::WorkArea;

namespace {

std::string upper(std::string_view s) { return plat::UPPER(s); }
std::string rtrim(std::string_view s) { return plat::RTRIM(s); }
std::string trim(std::string_view s) { return plat::ALLTRIM(s); }

// Names, tags and fault arguments are compared this way: case and trailing blanks do not count,
// leading blanks do. "rv  " and "RV" are one name, " RV" is another.
bool sameText(std::string_view a, std::string_view b) { return upper(rtrim(a)) == upper(rtrim(b)); }

// The last path part without its extension.
std::string baseName(std::string_view path) {
    size_t cut = path.find_last_of("/\\:");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    // The cut is at the first dot of the last part, so "c:\data\rv.old.dbf" gives "rv", and a name
    // that begins with a dot gives an empty text. Upper and lower case stay as they were; callers
    // compare the result with sameText or fold it themselves.
    size_t dot = last.find('.');
    if (dot != std::string_view::npos) last = last.substr(0, dot);
    return trim(last);
}

// Turns a value into the text used as an operation's argument in the journal and for matching
// fault rules and hooks. Strings go in without quotes or trimming, a double 1.5 with two decimals
// becomes "1.50", and the date 4 January 2026 becomes "20260104". A test that names an argument
// has to write it in this form.
std::string valueText(const Item& v) {
    switch (v.type()) {
    case plat::ItemType::Nil: return "NIL";
    case plat::ItemType::Logical: return v.asLogical() ? ".T." : ".F.";
    case plat::ItemType::String: return v.asString();
    case plat::ItemType::Number: {
        plat::Number n = v.asNumber();
        if (n.kind != plat::NumberKind::Double) return std::to_string(n.i);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(n.decimals), n.d);
        return buf;
    }
    case plat::ItemType::Date: {
        plat::Date d = v.asDate();
        if (d.empty()) return "        ";
        int y = 0, m = 0, day = 0;
        d.toYmd(y, m, day);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, day);
        return buf;
    }
    default: return std::string("<") + v.typeCode() + ">";
    }
}

// The value a field has when nothing was stored: blanks over the full length, zero, an empty date
// or false. A field type outside C, N, D and L gets Nil.
Item emptyValue(const MemField& f) {
    switch (f.type) {
    case 'C': return Item::string(std::string(f.len, ' '));
    case 'N': return f.dec ? Item::dbl(0.0, f.len, f.dec) : Item::integer(0, f.len);
    case 'D': return Item::date(plat::Date{});
    case 'L': return Item::logical(false);
    default: return Item();
    }
}

// Decides whether a value may be stored in a field. For a type outside C, N, D and L no value
// fits, so addRow stores the empty value there and memPutValue raises a data type error.
bool typeFits(const MemField& f, const Item& v) {
    switch (f.type) {
    case 'C': return v.isString();
    case 'N': return v.isNumber();
    case 'D': return v.isDate();
    case 'L': return v.isLogical();
    default: return false;
    }
}

// Character values are brought to the exact field length: "Z4" in a field of 12 gets ten blanks,
// and a longer text is cut. Keys are therefore padded too, which is why keyMatches compares only
// the beginning. Other kinds are stored as given, with no rounding to the field's decimals.
Item stored(const MemField& f, const Item& v) {
    if (f.type == 'C') {
        std::string s = v.asString();
        s.resize(f.len, ' ');
        return Item::string(std::move(s));
    }
    return v;
}

// -1, 0, 1 for sorting keys of one order.
int compareKeys(const Item& a, const Item& b) {
    // Texts compare byte by byte, so case matters here, unlike in sameText.
    if (a.isString() && b.isString()) {
        int c = a.asString().compare(b.asString());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.isNumber() && b.isNumber()) {
        double x = a.asDouble(), y = b.asDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.isDate() && b.isDate()) {
        int32_t x = a.asDate().julian, y = b.asDate().julian;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.isLogical() && b.isLogical()) return static_cast<int>(a.asLogical()) - static_cast<int>(b.asLogical());
    // Keys of different kinds, or Nil keys, rank as equal; the stable sort in sequence() then
    // leaves such records in record order.
    return 0;
}

// A sought key matches a record key: a text matches a value that begins
// with it; other kinds must be equal.
bool keyMatches(const Item& record, const Item& sought) {
    if (record.isString() && sought.isString()) {
        const std::string& r = record.asString();
        const std::string& s = sought.asString();
        // With the key "ABC  ", the sought texts "AB" and "ABC" match, while "ABD" does not. An
        // empty sought text matches every text key, and one longer than the key matches none.
        return r.size() >= s.size() && r.compare(0, s.size(), s) == 0;
    }
    if (record.isNumber() && sought.isNumber()) return record.asDouble() == sought.asDouble();
    if (record.isDate() && sought.isDate()) return record.asDate().julian == sought.asDate().julian;
    if (record.isLogical() && sought.isLogical()) return record.asLogical() == sought.asLogical();
    return false;
}

// The record key compared with a sought key, over the sought text's length.
int compareSought(const Item& record, const Item& sought) {
    if (record.isString() && sought.isString()) {
        // The key is first cut to the sought length: "ABCDE" against "ABD" compares "ABC" with
        // "ABD" and gives -1, and against "ABC" it gives 0. A bottom scope of "ABC" therefore
        // still includes "ABCDE".
        std::string r = record.asString().substr(0, sought.asString().size());
        return compareKeys(Item::string(r), sought);
    }
    return compareKeys(record, sought);
}

// The driver's own part of a work area. The table pointer is set late in memOpenArea and dropped
// in memCloseArea, and opened() reads it as the sign of an open area. Orders are named by their
// index in table->orders, so an order must keep its place there for as long as an area refers to
// it. The pending values carry no record number: they belong to recNo and must be written or
// dropped before recNo changes.
struct AreaState {
    std::shared_ptr<MemTable> table;
    uint32_t recNo = 0;
    std::map<int, Item> pending;       // field index -> value put, not yet written
    std::vector<int> active;           // indexes into table->orders
    int current = -1;                  // index into table->orders, -1 natural
    std::vector<std::vector<Item>> openKeys; // per order, per row: the key at open
    std::map<int, Item> scopeTop;      // order index -> top scope value
    std::map<int, Item> scopeBottom;   // order index -> bottom scope value
    bool shared = true;
    bool readOnly = false;
};

// memStructSize reports the size of this struct, and mem() casts the platform's pointer to it. The
// cast holds only for areas allocated with that size, and st is null before memNewArea and after
// memRelease.
struct MemArea : WorkArea {
    AreaState* st;
};

MemArea* mem(WorkArea* a) { return static_cast<MemArea*>(a); }

// Both tables are filled by memGetFuncTable. memSuper holds the inherited operations, which
// memNewArea, memOpenArea, memCloseArea and memRelease call for the platform's share of the work.
// One pair serves all names the driver is registered under.
plat::OpTable memSuper;
plat::OpTable memOwn;

MemDriver& drv() { return memDriver(); }

bool argMatches(const std::string& want, const std::string& arg) { return want.empty() || sameText(want, arg); }

// One operation of the driver: before-hooks and the fault rule at the
// start, the journal entry and after-hooks at the end.
class Op {
public:
    // Before-hooks run ahead of the rule search, so a hook can add a fault that strikes this same
    // operation. If such a hook throws, the object was never completed, its destructor does not
    // run and no journal entry is made.
    Op(WorkArea* area, const char* op, std::string arg = {}) : area_(area), op_(op), arg_(std::move(arg)) {
        runHooks(MemWhen::Before);
        for (MemFaultRule& r : drv().rules_) {
            if (r.op != op_) continue;
            // A stale-order rule names the tag of the controlling order in its argument, not the
            // operation's argument, since a seek's argument is the key text.
            if (r.fault == MemFault::StaleOrder) {
                if (!r.arg.empty() && !sameText(r.arg, currentTag())) continue;
            } else if (!argMatches(r.arg, arg_)) {
                continue;
            }
            // Matching operations are counted per rule: with call 2 the first match only raises
            // seen to 1 and the second one fires, while call 0 fires at each match. The first rule
            // that fires ends the search, so later rules neither apply to nor count this
            // operation.
            ++r.seen;
            if (r.call == 0 || r.call == r.seen) {
                fault_ = r; // a copy: hooks may add rules while the operation runs
                break;
            }
        }
    }
    // A hook may throw (a test's way to make an operation throw), but not
    // while something else is already unwinding through the operation.
    ~Op() noexcept(false) {
        // The entry is written when the operation ends, so the journal is in order of completion.
        // An operation that calls another, as an open does with its go-top, appears after the
        // inner one.
        MemJournalEntry e;
        e.op = op_;
        e.area = area_ ? area_->areaNo : 0;
        e.recNo = (area_ && mem(area_)->st) ? mem(area_)->st->recNo : 0;
        e.arg = arg_;
        e.status = status_;
        drv().journal_.push_back(std::move(e));
        if (std::uncaught_exceptions() == uncaught_) runHooks(MemWhen::After);
    }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    const MemFaultRule* fault() const { return fault_ ? &*fault_ : nullptr; }
    bool faultIs(MemFault kind) const { return fault_ && fault_->fault == kind; }

    // Applies a generic fault (raise through dbError, NET error, silent
    // refusal); answers true when the operation must fail.
    bool genericFault() {
        // Handles the faults that mean the same for every operation. For kinds such as StaleOrder,
        // FoundAtEof, LostSilently and LockRefused it answers false, so an operation that supports
        // one of them has to ask with faultIs; elsewhere the rule has no effect.
        if (!fault_) return false;
        switch (fault_->fault) {
        case MemFault::RaiseArea:
        case MemFault::CommitFails: raiseArea(fault_->subCode, fault_->description); return true;
        case MemFault::RaiseNet: {
            plat::ErrorPtr e = plat::makeError();
            e->subsystem = "NET";
            e->subCode = 1301;
            e->severity = plat::kSeverityError;
            e->description = fault_->description;
            e->operation = op_;
            plat::launch(e);
            return true;
        }
        case MemFault::RefuseNetErr: {
            // By name, as the client sets it; directly when no run has
            // registered the platform's NETERR.
            plat::Frame f;
            f.addArg(Item::logical(true));
            if (!plat::callFunction("NETERR", f)) plat::NETERR(true);
            return true;
        }
        default: return false;
        }
    }

    void raiseArea(uint16_t subCode, const std::string& description) {
        plat::ErrorPtr e = plat::makeError();
        e->subsystem = "MEM";
        e->subCode = subCode;
        e->severity = plat::kSeverityError;
        e->description = description;
        e->operation = op_;
        plat::raiseForArea(area_, e);
    }

    // Operations return through done, ok or fail so that the status handed to the caller is also
    // the one the destructor journals. A bare return would leave the entry at kSuccess.
    uint16_t done(uint16_t status) {
        status_ = status;
        return status;
    }
    uint16_t fail() { return done(kFailure); }
    uint16_t ok() { return done(kSuccess); }

private:
    std::string currentTag() const {
        if (!area_ || !mem(area_)->st) return {};
        AreaState* s = mem(area_)->st;
        if (!s->table || s->current < 0) return {};
        return s->table->orders[static_cast<size_t>(s->current)].tag;
    }
    void runHooks(MemWhen when) {
        // Hooks may add hooks; walk by index over a stable count.
        size_t n = drv().hooks_.size();
        for (size_t i = 0; i < n; ++i) {
            MemHook& h = drv().hooks_[i];
            if (h.when != when || h.op != op_ || !argMatches(h.arg, arg_)) continue;
            ++h.seen;
            if (h.call == 0 || h.call == h.seen) {
                // The function is copied before the call because a hook that adds another may make
                // the list reallocate, which would leave h dangling. A hook added during the walk
                // lies beyond n and waits for the next operation.
                auto fn = h.fn;
                if (fn) fn();
            }
        }
    }

    WorkArea* area_;
    std::string op_;
    std::string arg_;
    uint16_t status_ = kSuccess;
    std::optional<MemFaultRule> fault_;
    int uncaught_ = std::uncaught_exceptions();
};

// --- Positioning helpers --------------------------------------------------

uint32_t eofRecNo(const AreaState* s) { return static_cast<uint32_t>(s->table->rows.size()) + 1; }

// Record numbers start at 1 and rows at index 0. A deleted row is hidden only while the platform's
// deleted setting is on; with it off, deleted rows take part in every move and seek.
bool visible(const AreaState* s, uint32_t recNo) {
    if (recNo < 1 || recNo > s->table->rows.size()) return false;
    return !(plat::settings().deleted && s->table->rows[recNo - 1].deleted);
}

// Reads the fields of one stored row, for key expressions.
class RowSource : public plat::ExprSource {
public:
    RowSource(const MemTable& t, uint32_t recNo) : t_(t), recNo_(recNo) {}
    bool field(std::string_view alias, std::string_view name, Item& value) override {
        // An alias in a key expression must be the table's name, not the alias the area was opened
        // under. An unknown alias or field answers false and leaves the value alone.
        if (!alias.empty() && !sameText(alias, t_.name)) return false;
        const int f = t_.fieldIndex(name);
        if (f < 0 || recNo_ < 1 || recNo_ > t_.rows.size()) return false;
        // Values come from the stored row, not from the area's pending ones, so callers that need
        // current keys call writePending first.
        value = t_.rows[recNo_ - 1].values[static_cast<size_t>(f)];
        return true;
    }
    bool deleted() override { return recNo_ >= 1 && recNo_ <= t_.rows.size() && t_.rows[recNo_ - 1].deleted; }
    uint32_t recNo() override { return recNo_; }

private:
    const MemTable& t_;
    uint32_t recNo_;
};

// Gives an order's key for one record. The stale form reads the copy made at open or at order
// creation, and a row added since then has no copy and yields Nil. The other form reads the row as
// it is now and needs a recNo between 1 and the row count.
Item keyOf(const AreaState* s, int order, uint32_t recNo, bool stale) {
    if (stale) {
        const auto& keys = s->openKeys[static_cast<size_t>(order)];
        return recNo - 1 < keys.size() ? keys[recNo - 1] : Item();
    }
    const MemOrder& o = s->table->orders[static_cast<size_t>(order)];
    int f = s->table->fieldIndex(o.keyField);
    if (f >= 0) return s->table->rows[recNo - 1].values[static_cast<size_t>(f)];
    // Not a field name: a key expression over the row.
    auto expr = plat::Expr::compile(o.keyField);
    // An expression that does not compile leaves the key Nil, and such a key matches no sought
    // value.
    Item key;
    if (!expr) return key;
    RowSource row(*s->table, recNo);
    expr->eval(row, key);
    return key;
}

// The record's key lies within the order's scopes.
bool inScope(const AreaState* s, uint32_t recNo, bool stale) {
    // Scopes belong to an order, so in record order nothing is cut off. Both limits are inclusive.
    if (s->current < 0) return true;
    auto top = s->scopeTop.find(s->current);
    auto bottom = s->scopeBottom.find(s->current);
    if (top == s->scopeTop.end() && bottom == s->scopeBottom.end()) return true;
    const Item key = keyOf(s, s->current, recNo, stale);
    if (top != s->scopeTop.end() && compareSought(key, top->second) < 0) return false;
    if (bottom != s->scopeBottom.end() && compareSought(key, bottom->second) > 0) return false;
    return true;
}

// The visible records in the controlling order (record order when none).
std::vector<uint32_t> sequence(const AreaState* s, bool stale = false) {
    std::vector<uint32_t> seq;
    size_t rows = s->table->rows.size();
    // Rows added after the key copies were made are left out of a stale sequence, as an outdated
    // index would not know them.
    if (stale && s->current >= 0) rows = std::min(rows, s->openKeys[static_cast<size_t>(s->current)].size());
    for (uint32_t r = 1; r <= rows; ++r) {
        if (visible(s, r) && inScope(s, r, stale)) seq.push_back(r);
    }
    if (s->current >= 0) {
        // The order is worked out anew at each call, so there is no index to maintain when rows
        // change. Keys 4, 2, 3, 1 in records 1 to 4 give the sequence 4, 2, 3, 1; with record 3
        // deleted and hidden it is 4, 2, 1. The stable sort keeps records with equal keys in
        // record order.
        std::stable_sort(seq.begin(), seq.end(), [&](uint32_t x, uint32_t y) {
            return compareKeys(keyOf(s, s->current, x, stale), keyOf(s, s->current, y, stale)) < 0;
        });
    }
    return seq;
}

void standOn(WorkArea* a, uint32_t recNo) {
    AreaState* s = mem(a)->st;
    s->recNo = recNo;
    a->eof = false;
    a->bof = false;
}

// End of file is one past the last row, so a table of 4 rows stands on 5. The bof flag is left
// alone, because callers set it differently for an empty sequence and for a move past the end.
void standAtEof(WorkArea* a) {
    AreaState* s = mem(a)->st;
    s->recNo = eofRecNo(s);
    a->eof = true;
}

// The platform's filter of the area accepts the record (evaluated standing
// on it; the area's position is restored afterwards).
bool passes(WorkArea* a, uint32_t recNo) {
    // Without a filter block every record passes and the area is not touched. Otherwise the area
    // is moved for the evaluation, and a->result is overwritten by it.
    if (!a->filter.block.isBlock()) return true;
    AreaState* s = mem(a)->st;
    const uint32_t savedRec = s->recNo;
    const bool savedEof = a->eof, savedBof = a->bof;
    standOn(a, recNo);
    // Related children follow the record tried, as a filter may read them;
    // the move that ends the operation syncs them again.
    if (!a->relations.empty()) a->table->dbSyncChildren(a);
    // A block that fails or answers anything but a logical value rejects the record.
    const bool ok = a->table->dbEvalBlock(a, a->filter.block) == kSuccess && a->result.isLogical() &&
                    a->result.asLogical();
    s->recNo = savedRec;
    a->eof = savedEof;
    a->bof = savedBof;
    return ok;
}

// The visible records that pass the filter, in the controlling order.
std::vector<uint32_t> filtered(WorkArea* a, const std::vector<uint32_t>& seq) {
    std::vector<uint32_t> out;
    for (uint32_t r : seq) {
        if (passes(a, r)) out.push_back(r);
    }
    return out;
}

// Related child areas follow the area's new position.
uint16_t syncChildren(WorkArea* a, uint16_t status) {
    // A failed move does not pull the children along. The moves pass op.ok() in here, so the
    // parent's entry is journaled with the status of its own move, after the children were synced.
    if (status == kSuccess && !a->relations.empty()) return a->table->dbSyncChildren(a);
    return status;
}

// Writes the values put on the current record into the table.
void writePending(AreaState* s) {
    if (s->pending.empty()) return;
    // Values put while no row is current are dropped here. The moves call this before changing
    // recNo, since the same values would otherwise land in the record moved to, and before
    // building a sequence, since they may change a key.
    if (s->recNo >= 1 && s->recNo <= s->table->rows.size()) {
        for (auto& [field, value] : s->pending) s->table->rows[s->recNo - 1].values[static_cast<size_t>(field)] = value;
    }
    s->pending.clear();
}

bool opened(WorkArea* a) { return a && mem(a)->st && mem(a)->st->table; }

// --- The operations ---------------------------------------------------------

uint16_t memGoCold(WorkArea* a) {
    if (!opened(a)) return kSuccess;
    AreaState* s = mem(a)->st;
    // With nothing pending no operation is recorded: the journal gets no entry, hooks do not run
    // and fault rules do not count the call.
    if (s->pending.empty()) return kSuccess;
    Op op(a, "dbGoCold");
    if (op.genericFault()) return op.fail();
    writePending(s);
    return op.ok();
}

// Go top or bottom in the controlling order.
uint16_t goEnd(WorkArea* a, const char* name, bool top) {
    Op op(a, name);
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    writePending(mem(a)->st);
    // Hidden, out-of-scope and filtered records are gone from this list, so its ends are the
    // records to stand on. When nothing is left the area is at end and beginning of file at once.
    auto seq = filtered(a, sequence(mem(a)->st));
    a->found = false;
    if (seq.empty()) {
        standAtEof(a);
        a->bof = true;
    } else {
        standOn(a, top ? seq.front() : seq.back());
    }
    return syncChildren(a, op.ok());
}

uint16_t memGoTop(WorkArea* a) { return goEnd(a, "dbGoTop", true); }
uint16_t memGoBottom(WorkArea* a) { return goEnd(a, "dbGoBottom", false); }

uint16_t memGoTo(WorkArea* a, uint32_t recNo) {
    Op op(a, "dbGoTo", std::to_string(recNo));
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    writePending(s);
    a->found = false;
    // A direct move ignores order, scopes, filter and deletion marks; only the row count limits
    // it. Record 0 and anything past the last row lead to end of file.
    if (recNo >= 1 && recNo <= s->table->rows.size()) {
        standOn(a, recNo);
    } else {
        standAtEof(a);
        a->bof = false;
    }
    return syncChildren(a, op.ok());
}

uint16_t memGoToId(WorkArea* a, const Item& id) { return memGoTo(a, static_cast<uint32_t>(id.asInt())); }

// Skips count records in the controlling order; with filter true only
// records the platform's filter accepts count and can be stood on.
uint16_t skipBy(WorkArea* a, int32_t count, bool filter, const char* name) {
    Op op(a, name, std::to_string(count));
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    writePending(s);
    auto seq = sequence(s);
    a->found = false;
    auto ok = [&](uint32_t r) { return !filter || passes(a, r); };
    // A current record that is not in the sequence (end of file, hidden or out of scope) counts as
    // just behind the last one. From there a skip of -1 reaches the last record and a skip of 1
    // stays at end of file.
    int64_t pos = static_cast<int64_t>(seq.size());
    auto it = std::find(seq.begin(), seq.end(), s->recNo);
    if (it != seq.end()) pos = it - seq.begin();
    const int64_t step = count < 0 ? -1 : 1;
    // The count is widened before the sign changes, because the smallest 32-bit value has no
    // positive counterpart.
    int64_t left = count < 0 ? -static_cast<int64_t>(count) : count;
    // Skipping by 0 normally stays put, but from a record the filter rejects it goes on to the
    // next accepted one.
    if (left == 0 && pos < static_cast<int64_t>(seq.size()) && !ok(seq[static_cast<size_t>(pos)])) left = 1;
    while (left > 0) {
        pos += step;
        if (pos < 0 || pos >= static_cast<int64_t>(seq.size())) break;
        if (ok(seq[static_cast<size_t>(pos)])) {
            --left;
        }
    }
    // The outcome depends on which end was passed. With the sequence 4, 2, 1 and the area on
    // record 2, a skip of -5 runs off the front and stands on 4 with bof set, while a skip of 2
    // runs off the back and ends at end of file. If no record is accepted, both flags are set.
    const auto first = std::find_if(seq.begin(), seq.end(), ok);
    if (first == seq.end()) {
        standAtEof(a);
        a->bof = true;
    } else if (pos >= static_cast<int64_t>(seq.size())) {
        standAtEof(a);
        a->bof = false;
    } else if (pos < 0) {
        standOn(a, *first);
        a->bof = true;
    } else {
        standOn(a, seq[static_cast<size_t>(pos)]);
    }
    return syncChildren(a, op.ok());
}

uint16_t memSkip(WorkArea* a, int32_t count) { return skipBy(a, count, true, "dbSkip"); }
uint16_t memSkipRaw(WorkArea* a, int32_t count) { return skipBy(a, count, false, "dbSkipRaw"); }

uint16_t seekIn(WorkArea* a, bool softSeek, const Item& key, bool findLast) {
    Op op(a, "dbSeek", valueText(key));
    if (!opened(a)) return op.fail();
    AreaState* s = mem(a)->st;
    // Stale order is not a failure: the seek runs normally, but over the copied keys. It can thus
    // miss a row changed since, or land on one whose present key differs.
    bool stale = op.faultIs(MemFault::StaleOrder);
    if (!stale && op.genericFault()) return op.fail();
    writePending(s);
    if (s->current < 0) {
        op.raiseArea(1201, "No controlling order");
        return op.fail();
    }
    // The sequence leaves out deleted records while they are hidden and records outside the
    // scopes, but the area's filter is not applied to a seek.
    auto seq = sequence(s, stale);
    a->found = false;
    a->bof = false;
    const uint32_t* hit = nullptr;
    for (const uint32_t& r : seq) {
        if (keyMatches(keyOf(s, s->current, r, stale), key)) {
            hit = &r;
            // Without findLast the first match in key order is taken; with it the scan goes on and
            // keeps the last one.
            if (!findLast) break;
        }
    }
    if (op.faultIs(MemFault::FoundAtEof)) {
        // Found and end of file at once; on a hit the row stays readable,
        // so only the end-of-file flag tells the caller not to trust it.
        if (hit) {
            standOn(a, *hit);
        } else {
            standAtEof(a);
        }
        a->eof = true;
        a->found = true;
        return op.ok();
    }
    if (hit) {
        standOn(a, *hit);
        a->found = true;
        return op.ok();
    }
    // A soft seek that finds no match stands on the first record with a greater key: among the
    // keys 1, 2 and 4, seeking 3 stands on 4. found stays false, and with no greater key the area
    // goes to end of file.
    if (softSeek) {
        for (uint32_t r : seq) {
            if (compareSought(keyOf(s, s->current, r, stale), key) > 0) {
                standOn(a, r);
                return op.ok();
            }
        }
    }
    standAtEof(a);
    return op.ok();
}

uint16_t memSeek(WorkArea* a, bool softSeek, const Item& key, bool findLast) {
    // The seek's operation has ended by now, so its journal entry and after-hooks come before the
    // children move, unlike in the other moves.
    return syncChildren(a, seekIn(a, softSeek, key, findLast));
}

uint16_t memDeleted(WorkArea* a, bool* result) {
    // Reading the mark is not an operation of its own: it leaves no journal entry and cannot be
    // given a fault.
    AreaState* s = opened(a) ? mem(a)->st : nullptr;
    *result = s && !a->eof && s->recNo >= 1 && s->recNo <= s->table->rows.size() &&
              s->table->rows[s->recNo - 1].deleted;
    return kSuccess;
}

uint16_t setDeleted(WorkArea* a, const char* name, bool mark) {
    Op op(a, name);
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    // With no current record there is nothing to mark and the call succeeds. Otherwise the mark
    // goes straight into the shared row, not through the pending values, so other areas on the
    // table see it at once.
    if (a->eof || s->recNo < 1 || s->recNo > s->table->rows.size()) return op.ok();
    s->table->rows[s->recNo - 1].deleted = mark;
    return op.ok();
}

uint16_t memDelete(WorkArea* a) { return setDeleted(a, "dbDelete", true); }
uint16_t memRecall(WorkArea* a) { return setDeleted(a, "dbRecall", false); }

uint16_t memGetValue(WorkArea* a, uint16_t field, Item& result) {
    AreaState* s = opened(a) ? mem(a)->st : nullptr;
    // The field name is looked up before the operation starts because it is the argument that
    // rules and hooks are matched against. Field numbers start at 1, while the pending map and the
    // rows use the index from 0.
    std::string name = (s && field >= 1 && field <= s->table->fields.size()) ? s->table->fields[field - 1].name : "";
    Op op(a, "GetValue", name);
    if (!s || name.empty()) return op.fail();
    if (op.genericFault()) return op.fail();
    int f = field - 1;
    // A value put but not yet written wins over the stored one, so the area reads back its own
    // change while other areas on the table still see the old value. Beyond the last row the
    // field's empty value is returned.
    auto p = s->pending.find(f);
    if (p != s->pending.end()) result = p->second;
    else if (s->recNo < 1 || s->recNo > s->table->rows.size()) result = emptyValue(s->table->fields[static_cast<size_t>(f)]);
    else result = s->table->rows[s->recNo - 1].values[static_cast<size_t>(f)];
    return op.ok();
}

uint16_t memPutValue(WorkArea* a, uint16_t field, const Item& value) {
    AreaState* s = opened(a) ? mem(a)->st : nullptr;
    std::string name = (s && field >= 1 && field <= s->table->fields.size()) ? s->table->fields[field - 1].name : "";
    // The argument joins name and value, for example "KWOTA=1.50" for 1.5 with two decimals. A
    // rule or hook that gives an argument has to give this whole text.
    Op op(a, "PutValue", name + "=" + valueText(value));
    if (!s || name.empty()) return op.fail();
    // The put reports success and keeps nothing. It is tested before the checks below, so even a
    // value of the wrong type raises no error under this fault.
    if (op.faultIs(MemFault::LostSilently)) return op.ok();
    if (op.genericFault()) return op.fail();
    const MemField& f = s->table->fields[field - 1];
    if (s->readOnly) {
        op.raiseArea(1025, "Table is read-only");
        return op.fail();
    }
    if (!typeFits(f, value)) {
        op.raiseArea(1020, "Data type error");
        return op.fail();
    }
    if (a->eof) {
        op.raiseArea(1021, "No current record");
        return op.fail();
    }
    // The value is only noted here and in the stored form; it reaches the row with the next
    // writePending. A second put to the same field replaces the first.
    s->pending[field - 1] = stored(f, value);
    return op.ok();
}

uint16_t memFlush(WorkArea* a) {
    Op op(a, "dbFlush");
    if (!opened(a)) return op.fail();
    AreaState* s = mem(a)->st;
    // A failed commit loses the changes before the error is raised, so code in the error handler
    // already reads the stored values. The faults left to genericFault below keep the pending
    // values instead.
    if (op.faultIs(MemFault::CommitFails)) {
        s->pending.clear();
        op.raiseArea(op.fault()->subCode, op.fault()->description);
        return op.fail();
    }
    if (op.faultIs(MemFault::LostSilently)) {
        s->pending.clear();
        return op.ok();
    }
    if (op.genericFault()) return op.fail();
    writePending(s);
    return op.ok();
}

uint16_t memRecCount(WorkArea* a, uint32_t* result) {
    *result = 0;
    Op op(a, "dbRecCount");
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    *result = static_cast<uint32_t>(mem(a)->st->table->rows.size());
    return op.ok();
}

uint16_t memRecNo(WorkArea* a, uint32_t* result) {
    *result = opened(a) ? mem(a)->st->recNo : 0;
    return opened(a) ? kSuccess : kFailure;
}

uint16_t memRecId(WorkArea* a, Item& result) {
    uint32_t r = 0;
    uint16_t status = memRecNo(a, &r);
    result = Item::integer(static_cast<int32_t>(r));
    return status;
}

uint16_t memLock(WorkArea* a, plat::LockInfo* info) {
    AreaState* s = opened(a) ? mem(a)->st : nullptr;
    uint32_t rec = 0;
    // The record is worked out before the operation starts because it is its argument: the record
    // asked for when adding a lock, 0 for the whole file, the current record otherwise.
    if (s && info) rec = info->method == plat::kLockRecordAdd ? static_cast<uint32_t>(info->recId.asInt())
                        : info->method == plat::kLockFile ? 0 : s->recNo;
    Op op(a, "dbLock", std::to_string(rec));
    if (!s || !info) return op.fail();
    // Refusal is told through info->result, not through the status: a lock held by someone else
    // returns kSuccess with result false.
    info->result = false;
    if (op.faultIs(MemFault::LockRefused)) return op.ok();
    if (op.genericFault()) return op.fail();
    writePending(s);
    // An area opened for exclusive use gets any lock granted without an entry in the table's list.
    if (!s->shared) {
        info->result = true;
        return op.ok();
    }
    const std::string owner = areaOwner(a->areaNo);
    // The list belongs to the table and maps a record number to its owner, with 0 standing for the
    // whole file. An owner other than this area's text counts as someone else, while a lock the
    // area already holds can be taken again.
    auto& locks = s->table->locks;
    auto heldByOther = [&](uint32_t r) {
        auto it = locks.find(r);
        return it != locks.end() && it->second != owner;
    };
    if (info->method == plat::kLockFile) {
        // A file lock is granted only if no other owner holds any lock, be it on a record or the
        // file. The area's own record locks stay.
        for (auto& [r, who] : locks) {
            if (who != owner) return op.ok();
        }
        locks[0] = owner;
    } else {
        if (rec < 1 || rec > s->table->rows.size() || heldByOther(rec) || heldByOther(0)) return op.ok();
        // A plain record lock replaces the area's earlier record locks, while the adding kind
        // keeps them. With 2 and 3 held, locking 4 plainly leaves only 4, and adding 4 leaves 2, 3
        // and 4. A file lock of its own is kept in both cases.
        if (info->method == plat::kLockRecord) {
            for (auto it = locks.begin(); it != locks.end();) {
                it = (it->second == owner && it->first != 0) ? locks.erase(it) : std::next(it);
            }
        }
        locks[rec] = owner;
    }
    info->result = true;
    return op.ok();
}

uint16_t memUnlock(WorkArea* a, const Item& recId) {
    uint32_t rec = recId.isNumber() ? static_cast<uint32_t>(recId.asInt()) : 0;
    Op op(a, "dbUnlock", std::to_string(rec));
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    // Changes are written before the lock goes, so the next owner sees them.
    writePending(s);
    const std::string owner = areaOwner(a->areaNo);
    auto& locks = s->table->locks;
    for (auto it = locks.begin(); it != locks.end();) {
        // Record 0, or an id that is no number, releases everything the area holds, the file lock
        // included.
        bool mine = it->second == owner && (rec == 0 || it->first == rec);
        it = mine ? locks.erase(it) : std::next(it);
    }
    return op.ok();
}

// The table outlives the area, and owners are known only by area number. Locks left behind at
// close would pass to the next area opened under the same number.
void releaseLocks(WorkArea* a) {
    AreaState* s = mem(a)->st;
    const std::string owner = areaOwner(a->areaNo);
    auto& locks = s->table->locks;
    for (auto it = locks.begin(); it != locks.end();) it = it->second == owner ? locks.erase(it) : std::next(it);
}

uint16_t memCloseArea(WorkArea* a) {
    Op op(a, "dbCloseArea");
    uint16_t status = kSuccess;
    if (opened(a)) {
        // A fault at close changes the status but does not keep the area open: the pending values
        // are dropped instead of written, and locks and table are let go all the same. The locks
        // must go first, since they are reached through the table pointer.
        if (op.genericFault()) status = kFailure;
        AreaState* s = mem(a)->st;
        if (status == kSuccess) writePending(s);
        s->pending.clear();
        releaseLocks(a);
        s->table.reset();
    }
    if (memSuper.dbCloseArea(a) != kSuccess) status = kFailure;
    return op.done(status);
}

uint16_t memNewArea(WorkArea* a) {
    mem(a)->st = new AreaState();
    return memSuper.dbNewArea(a);
}

uint16_t memRelease(WorkArea* a) {
    delete mem(a)->st;
    mem(a)->st = nullptr;
    return memSuper.dbRelease(a);
}

uint16_t memStructSize(WorkArea*, uint32_t* result) {
    *result = static_cast<uint32_t>(sizeof(MemArea));
    return kSuccess;
}

uint16_t memOpenArea(WorkArea* a, plat::OpenInfo* info) {
    Op op(a, "dbOpenArea", info ? baseName(info->table) : std::string());
    AreaState* s = mem(a)->st;
    auto failAfterClose = [&]() {
        // Closing goes through the area's own function table, so a failed open leaves a
        // dbCloseArea entry in the journal ahead of its own. Until s->table is set, that close has
        // only the platform's part to undo.
        a->table->dbCloseArea(a);
        return op.fail();
    };
    if (!info || !s) return op.fail();
    if (op.genericFault()) return failAfterClose();
    std::shared_ptr<MemTable> table;
    for (auto& t : drv().tables_) {
        // The search runs to the end, so of several tables with the same name the one added last
        // is opened.
        if (sameText(t->name, baseName(info->table))) table = t;
    }
    if (!table) {
        op.raiseArea(1001, "Table does not exist");
        return failAfterClose();
    }
    if (a->table->dbSetFieldExtent(a, static_cast<uint16_t>(table->fields.size())) != kSuccess) return failAfterClose();
    for (const MemField& f : table->fields) {
        plat::FieldInfo fi;
        fi.name = f.name;
        fi.type = f.type;
        fi.len = f.len;
        fi.dec = f.dec;
        if (a->table->dbAddField(a, fi) != kSuccess) return failAfterClose();
    }
    if (memSuper.dbOpenArea(a, info) != kSuccess) return failAfterClose();
    s->table = table;
    s->shared = info->shared;
    s->readOnly = info->readOnly;
    s->active.clear();
    s->current = -1;
    // With the setting on, orders in the bag named like the table become active, and those in
    // other bags wait for memOrdListAdd. None of them controls yet, so the area starts in record
    // order.
    if (plat::settings().autoOpen) {
        for (size_t i = 0; i < table->orders.size(); ++i) {
            if (sameText(table->orders[i].bag, table->name)) s->active.push_back(static_cast<int>(i));
        }
    }
    s->openKeys.assign(table->orders.size(), {});
    // The keys of all orders are copied, active or not, because an order may be activated later
    // and still be asked for its stale keys. Indexes here match table->orders.
    for (size_t o = 0; o < table->orders.size(); ++o) {
        for (uint32_t r = 1; r <= table->rows.size(); ++r) s->openKeys[o].push_back(keyOf(s, static_cast<int>(o), r, false));
    }
    plat::NETERR(false);
    if (a->table->dbGoTop(a) != kSuccess) return failAfterClose();
    return op.ok();
}

std::string tagOf(const AreaState* s, int order) {
    return order < 0 ? std::string() : s->table->orders[static_cast<size_t>(order)].tag;
}

uint16_t memOrdListFocus(WorkArea* a, plat::OrderInfo* info) {
    std::string arg = (info && !info->order.isNil()) ? valueText(info->order) : std::string();
    Op op(a, "OrdListFocus", arg);
    if (!opened(a) || !info) return op.fail();
    AreaState* s = mem(a)->st;
    // The previous tag is the answer even when the operation then fails or changes nothing; it is
    // empty in record order.
    info->result = Item::string(tagOf(s, s->current));
    if (op.genericFault()) return op.fail();
    writePending(s);
    if (info->order.isNil()) return op.ok();
    if (info->order.isString()) {
        std::string name = baseName(info->order.asString());
        // Only active orders can be chosen by name. An unknown name succeeds and leaves the
        // controlling order as it was, whereas a number out of range raises an error. Numbers
        // count from 1 in the active list, and 0 selects record order. The area does not move in
        // any of these cases.
        for (int idx : s->active) {
            if (sameText(s->table->orders[static_cast<size_t>(idx)].tag, name)) {
                s->current = idx;
                break;
            }
        }
        return op.ok();
    }
    int64_t pos = info->order.asInt();
    if (pos == 0) {
        s->current = -1;
        return op.ok();
    }
    if (pos < 0 || pos > static_cast<int64_t>(s->active.size())) {
        op.raiseArea(1251, "Order number");
        return op.fail();
    }
    s->current = s->active[static_cast<size_t>(pos - 1)];
    return op.ok();
}

uint16_t memOrdListAdd(WorkArea* a, plat::OrderInfo* info) {
    std::string bag = (info && info->bag.isString()) ? baseName(info->bag.asString()) : std::string();
    Op op(a, "OrdListAdd", bag);
    if (!opened(a) || !info) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    int first = -1;
    for (size_t i = 0; i < s->table->orders.size(); ++i) {
        if (!sameText(s->table->orders[i].bag, bag)) continue;
        // An order already active keeps its place in the list, so adding the same bag twice
        // changes nothing and raises no error.
        if (std::find(s->active.begin(), s->active.end(), static_cast<int>(i)) != s->active.end()) continue;
        s->active.push_back(static_cast<int>(i));
        if (first < 0) first = static_cast<int>(i);
    }
    if (first < 0 && !bag.empty()) {
        bool known = std::any_of(s->table->orders.begin(), s->table->orders.end(),
                                 [&](const MemOrder& o) { return sameText(o.bag, bag); });
        if (!known) {
            op.raiseArea(1251, "Index (bag) does not exist");
            return op.fail();
        }
    }
    // An added bag takes control only when no order controls yet, and only then does the area move
    // to the first record.
    if (s->current < 0 && first >= 0) {
        s->current = first;
        if (a->table->dbGoTop(a) != kSuccess) return op.fail();
    }
    return op.ok();
}

uint16_t memOrdListClear(WorkArea* a) {
    Op op(a, "OrdListClear");
    if (!opened(a)) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    s->active.clear();
    s->current = -1;
    return op.ok();
}

uint16_t memOrderInfo(WorkArea* a, uint16_t code, plat::OrderInfo* info) {
    Op op(a, "OrderInfo", std::to_string(code));
    if (!opened(a) || !info) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    int order = -1;
    if (info->order.isString()) {
        std::string name = baseName(info->order.asString());
        // By name, all orders of the table are searched, active or not; by number, only the active
        // ones. An order that is not found answers with empty texts and position 0, not with an
        // error.
        for (size_t i = 0; i < s->table->orders.size(); ++i) {
            if (sameText(s->table->orders[i].tag, name)) {
                order = static_cast<int>(i);
                break;
            }
        }
    } else {
        int64_t n = info->order.asInt();
        if (n == 0) order = s->current;
        else if (n >= 1 && n <= static_cast<int64_t>(s->active.size())) order = s->active[static_cast<size_t>(n - 1)];
    }
    const MemOrder* o = order >= 0 ? &s->table->orders[static_cast<size_t>(order)] : nullptr;
    switch (code) {
    case plat::kOrderInfoExpression: info->result = Item::string(o ? o->keyField : ""); break;
    case plat::kOrderInfoName: info->result = Item::string(o ? o->tag : ""); break;
    case plat::kOrderInfoBagName: info->result = Item::string(o ? o->bag : ""); break;
    case plat::kOrderInfoNumber: {
        int32_t pos = 0;
        for (size_t i = 0; i < s->active.size(); ++i) {
            if (s->active[i] == order) pos = static_cast<int32_t>(i + 1);
        }
        info->result = Item::integer(pos);
        break;
    }
    case plat::kOrderInfoCount: info->result = Item::integer(static_cast<int32_t>(s->active.size())); break;
    case plat::kOrderInfoScopeTop:
    case plat::kOrderInfoScopeBottom:
    case plat::kOrderInfoClearScopeTop:
    case plat::kOrderInfoClearScopeBottom: {
        const bool top = code == plat::kOrderInfoScopeTop || code == plat::kOrderInfoClearScopeTop;
        std::map<int, Item>& scopes = top ? s->scopeTop : s->scopeBottom;
        auto it = scopes.find(order);
        // The scope valid until now is returned before any change, so a caller can put it back. A
        // Nil new value makes the call a mere question. Setting or clearing a scope does not move
        // the area, even if its record now lies outside.
        info->result = it == scopes.end() ? Item() : it->second;
        // Without an order there is nothing a scope could belong to, and no entry may be made
        // under -1.
        if (order < 0) break;
        if (code == plat::kOrderInfoClearScopeTop || code == plat::kOrderInfoClearScopeBottom) scopes.erase(order);
        else if (!info->newValue.isNil()) scopes[order] = info->newValue;
        break;
    }
    default: break;
    }
    return op.ok();
}

// A new order of the key text (a field name or a key expression), in the
// bag given (the table's when none) under the tag given (the bag's name
// when none); an order of that tag is replaced. It becomes active and
// controlling, and the area goes to its first record.
uint16_t memOrdCreate(WorkArea* a, plat::OrderCreateInfo* info) {
    Op op(a, "OrdCreate", info ? info->orderName + ":" + info->keyText : std::string());
    if (!opened(a) || !info) return op.fail();
    if (op.genericFault()) return op.fail();
    AreaState* s = mem(a)->st;
    writePending(s);
    const std::string key = plat::ALLTRIM(info->keyText);
    if (key.empty() || !plat::compileForArea(a, key)) {
        op.raiseArea(1254, "Unable to compile key expression");
        return op.fail();
    }
    MemOrder o;
    // A bag given as "x\rv2.cdx" is stored as "RV2", and with no tag given the tag becomes "RV2"
    // as well.
    o.bag = info->bagName.empty() ? s->table->name : plat::UPPER(baseName(info->bagName));
    o.tag = info->orderName.empty() ? o.bag : plat::UPPER(info->orderName);
    o.keyField = key;
    int index = -1;
    for (size_t i = 0; i < s->table->orders.size(); ++i) {
        if (sameText(s->table->orders[i].tag, o.tag)) index = static_cast<int>(i);
    }
    if (index < 0) {
        s->table->orders.push_back(o);
        index = static_cast<int>(s->table->orders.size() - 1);
    } else {
        // The order is replaced in its place rather than removed and appended, so the indexes that
        // areas keep in active, current and their scopes stay valid.
        s->table->orders[static_cast<size_t>(index)] = o;
    }
    // A new order has an index beyond the copied keys, so the list must grow before its keys are
    // filled in. The copy is made now, which makes creation, not the open, the moment a stale seek
    // refers to.
    s->openKeys.resize(s->table->orders.size());
    s->openKeys[static_cast<size_t>(index)].clear();
    for (uint32_t r = 1; r <= s->table->rows.size(); ++r) s->openKeys[static_cast<size_t>(index)].push_back(keyOf(s, index, r, false));
    if (std::find(s->active.begin(), s->active.end(), index) == s->active.end()) s->active.push_back(index);
    s->current = index;
    if (a->table->dbGoTop(a) != kSuccess) return op.fail();
    return op.ok();
}

uint16_t memInit(plat::Driver*) {
    ++drv().initCalls_;
    Op op(nullptr, "dbInit");
    return op.ok();
}

uint16_t memExit(plat::Driver*) {
    ++drv().exitCalls_;
    Op op(nullptr, "dbExit");
    return op.ok();
}

// Only the request to drop the unsent changes: the values put and not yet
// written are forgotten. Every other code is the platform's.
uint16_t memInfo(WorkArea* a, uint16_t code, Item& inout) {
    // Other codes pass straight through and leave no trace in the journal. The request handled
    // here is recorded as "dropChanges", which is the name rules and hooks must use.
    if (code != plat::kDbInfoDropChanges) return plat::defaultOpTable().dbInfo(a, code, inout);
    Op op(a, "dropChanges");
    if (!opened(a)) return op.fail();
    mem(a)->st->pending.clear();
    return op.ok();
}

plat::OpTable buildOwn() {
    plat::OpTable t;
    t.dbGoBottom = memGoBottom;
    t.dbGoTo = memGoTo;
    t.dbGoToId = memGoToId;
    t.dbGoTop = memGoTop;
    t.dbSeek = memSeek;
    t.dbSkip = memSkip;
    t.dbSkipRaw = memSkipRaw;
    t.dbDelete = memDelete;
    t.dbDeleted = memDeleted;
    t.dbFlush = memFlush;
    t.GetValue = memGetValue;
    t.dbGoCold = memGoCold;
    t.PutValue = memPutValue;
    t.dbRecall = memRecall;
    t.dbRecCount = memRecCount;
    t.dbRecNo = memRecNo;
    t.dbRecId = memRecId;
    t.dbCloseArea = memCloseArea;
    t.dbNewArea = memNewArea;
    t.dbOpenArea = memOpenArea;
    t.dbRelease = memRelease;
    t.dbStructSize = memStructSize;
    t.OrdListAdd = memOrdListAdd;
    t.OrdListClear = memOrdListClear;
    t.OrdListFocus = memOrdListFocus;
    t.OrderInfo = memOrderInfo;
    t.OrdCreate = memOrdCreate;
    t.dbLock = memLock;
    t.dbUnlock = memUnlock;
    t.dbInfo = memInfo;
    t.dbInit = memInit;
    t.dbExit = memExit;
    return t;
}

// Names the driver was given symbols for; nodes never move.
std::deque<std::string>& symbolNames() {
    static std::deque<std::string> names;
    return names;
}

// Symbols keep only a pointer to their name, so the text has to outlive them. Names are never
// removed, and a deque does not move its strings when it grows, so the pointer stays valid. The
// same name is kept once.
const char* keepName(std::string name) {
    for (const std::string& n : symbolNames()) {
        if (n == name) return n.c_str();
    }
    symbolNames().push_back(std::move(name));
    return symbolNames().back().c_str();
}

// Start-up procedures of the modules: one per driver name, from a pool.
constexpr int kModulePool = 8;
std::string moduleNames[kModulePool];
std::unique_ptr<plat::Module> modules[kModulePool];

// An init procedure receives nothing that tells which driver it is for, so each pool slot has its
// own function with the slot number built in. The name is read when the procedure runs and must be
// set by then.
template <int I>
void registerModuleDriver(plat::Frame&) {
    plat::RDDREGISTER(moduleNames[I], 1);
}

template <int... I>
constexpr std::array<plat::NativeFn, sizeof...(I)> initProcs(std::integer_sequence<int, I...>) {
    return {&registerModuleDriver<I>...};
}

} // namespace

// --- MemTable ---------------------------------------------------------------

uint32_t MemTable::addRow(std::vector<Item> values, bool deleted) {
    MemRow row;
    row.deleted = deleted;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Missing values and values of the wrong kind become the field's empty value, and surplus
        // ones are ignored. Three values for a table of six fields leave the last three empty. The
        // number returned is the new record's, counted from 1.
        if (i < values.size() && typeFits(fields[i], values[i])) row.values.push_back(stored(fields[i], values[i]));
        else row.values.push_back(emptyValue(fields[i]));
    }
    rows.push_back(std::move(row));
    return static_cast<uint32_t>(rows.size());
}

int MemTable::fieldIndex(std::string_view name) const {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (sameText(fields[i].name, name)) return static_cast<int>(i);
    }
    return -1;
}

Item& MemTable::value(uint32_t recNo, std::string_view field) {
    // Gives direct access to the stored value, past locks and pending changes. Copied keys do not
    // follow a change made here, which is how a stale order comes to differ from the table. An
    // unknown field turns -1 into a huge index, and at() throws; record 0 throws likewise.
    return rows.at(recNo - 1).values.at(static_cast<size_t>(fieldIndex(field)));
}

std::string MemTable::text(uint32_t recNo, std::string_view field) const {
    int f = fieldIndex(field);
    // Unlike value(), a wrong field or record gives an empty text here, and so does a value that
    // is not a string. Trailing blanks of the field are kept.
    if (f < 0 || recNo < 1 || recNo > rows.size()) return {};
    const Item& v = rows[recNo - 1].values[static_cast<size_t>(f)];
    return v.isString() ? v.asString() : std::string();
}

void MemTable::set(uint32_t recNo, std::string_view field, const Item& v) {
    int f = fieldIndex(field);
    rows.at(recNo - 1).values.at(static_cast<size_t>(f)) = stored(fields[static_cast<size_t>(f)], v);
}

// --- MemDriver --------------------------------------------------------------

void MemDriver::reset() {
    // Names already registered with the platform and the module pool are not part of this state
    // and stay as they are.
    journal_.clear();
    rules_.clear();
    hooks_.clear();
    tables_.clear();
    initCalls_ = 0;
    exitCalls_ = 0;
}

MemTable& MemDriver::addTable(std::string name, std::vector<MemField> fields) {
    auto t = std::make_shared<MemTable>();
    // Names are folded and trimmed on entry, so key fields and aliases can be given in any case
    // later. The driver and the open areas share ownership; the reference returned lives as long
    // as one of them holds the table.
    t->name = upper(trim(name));
    for (MemField& f : fields) f.name = upper(trim(f.name));
    t->fields = std::move(fields);
    tables_.push_back(t);
    return *t;
}

MemTable* MemDriver::table(std::string_view name) {
    for (auto& t : tables_) {
        if (sameText(t->name, name)) return t.get();
    }
    return nullptr;
}

void MemDriver::addFault(MemFaultRule rule) {
    // Counting starts when the rule is added, whatever the caller left in seen. Rules are tried in
    // the order they were added.
    rule.seen = 0;
    rules_.push_back(std::move(rule));
}

void MemDriver::addHook(MemHook hook) {
    hook.seen = 0;
    hooks_.push_back(std::move(hook));
}

std::vector<std::string> MemDriver::ops() const {
    std::vector<std::string> out;
    for (const MemJournalEntry& e : journal_) out.push_back(e.op);
    return out;
}

int MemDriver::count(std::string_view op) const {
    // Operation names are compared exactly, case included, and nested calls count as well.
    return static_cast<int>(std::count_if(journal_.begin(), journal_.end(),
                                          [&](const MemJournalEntry& e) { return e.op == op; }));
}

uint16_t MemDriver::registerAs(std::string_view name) {
    // The symbol of the function table is registered first so that it exists when rddRegister
    // runs. A result of 0 means success.
    plat::registerSymbol({keepName(plat::funcTableSymbol(name)), &memGetFuncTable, plat::kSymPublic});
    return plat::rddRegister(name, 1);
}

MemDriver& memDriver() {
    static MemDriver d;
    return d;
}

std::string areaOwner(uint16_t areaNo) { return "AREA" + std::to_string(areaNo); }

void memGetFuncTable(plat::Frame& frame) {
    plat::FuncTableArgs args = plat::funcTableArgs(frame);
    // A call without a table to fill is answered with 1 and changes nothing.
    if (!args.table) {
        frame.ret(Item::integer(1));
        return;
    }
    if (args.count) *args.count = plat::kOpCount;
    // memOwn is set afresh from the constant table at each registration, since inheritOpTable
    // receives it by pointer and may change it.
    static const plat::OpTable own = buildOwn();
    memOwn = own;
    frame.ret(Item::integer(plat::inheritOpTable(args.table, &memSuper, &memOwn)));
}

const plat::Module* memDriverModule(std::string_view name) {
    static const auto procs = initProcs(std::make_integer_sequence<int, kModulePool>{});
    std::string upperName = upper(trim(name));
    int slot = -1;
    for (int i = 0; i < kModulePool; ++i) {
        // The same name gets the same module again. At most kModulePool different names fit; a
        // further one gets a null pointer.
        if (moduleNames[i] == upperName) return modules[i].get();
        if (slot < 0 && moduleNames[i].empty()) slot = i;
    }
    if (slot < 0) return nullptr;
    moduleNames[slot] = upperName;
    auto m = std::make_unique<plat::Module>();
    m->name = keepName("MEMDRIVER_" + upperName);
    m->symbols.push_back({keepName(plat::funcTableSymbol(upperName)), &memGetFuncTable, plat::kSymPublic});
    // The module brings two symbols: the function table and an init procedure that registers the
    // driver under this slot's name. The pool owns the module, so the pointer returned remains
    // valid until the program ends.
    m->symbols.push_back({keepName("MEMDRIVER_INIT_" + upperName), procs[static_cast<size_t>(slot)], plat::kSymInit});
    modules[slot] = std::move(m);
    return modules[slot].get();
}

} // namespace zentest
