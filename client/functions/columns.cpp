// The column functions (see columns.h).
#include "client/functions/columns.h"

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/common/errors.h"
#include "client/common/message_keys.h"
#include "client/common/settings.h"
#include "client/common/strings.h"
#include "client/driver/names.h"
#include "client/driver/open_close.h"
#include "client/driver/type_maps.h"
#include "client/driver/work_area.h"
#include "client/functions/function_call.h"
#include "client/session/comm_buffers.h"
#include "client/session/exchange.h"
#include "client/session/session.h"
#include "client/session/wire_constants.h"
#include "platform/rdd.h"
#include "platform/workarea.h"

namespace zen {
namespace {

// The column record of the column-change requests: 24 bytes, its name
// field holding at most 11 characters and their NUL.
constexpr size_t kColumnRecordSize = 24;
constexpr size_t kRecordNameField = 12;
constexpr size_t kRecordNameMax = kRecordNameField - 1;

// A numeric column of at most this many digits and no decimals is sent as
// the short number.
constexpr int64_t kShortNumberDigits = 9;

// The memo column kinds (ZenMemType) that mark a new memo column.
constexpr int32_t kMemoKindRequestFlag = 1;
constexpr int32_t kMemoKindWide = 3;
constexpr int32_t kMemoKindSingleByte = 4;
constexpr uint16_t kRecordWideMemo = 0x0400;
constexpr uint16_t kRecordSingleByteMemo = 0x0200;
constexpr uint16_t kRequestFlagMemoKind1 = 0x4000;
// paramC of REQ_ADD_COLUMNS while the create flag 2 option is on.
constexpr int16_t kCreateFlag2 = 2;

// The elements of one column array.
constexpr size_t kAddElementsMin = 4;
constexpr size_t kAddElementsMax = 5;
constexpr size_t kResizeElements = 3;
constexpr int32_t kEncodingMax = 4;
// Length and decimals are 16-bit fields of the record.
constexpr double kFieldValueMax = UINT16_MAX;

// The record's name: at most 11 characters, ended before the first blank.
std::string recordName(const std::string& given) {
    std::string name = given.substr(0, kRecordNameMax);
    const size_t blank = name.find(' ');
    if (blank != std::string::npos) name.resize(blank);
    const size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    return name;
}

// The table's name block: owner, table and the two tablespace names, each
// with its NUL.
bool writeTableNameBlock(RequestWriter& w, const std::string& path) {
    const ZenSettings& s = zenSettings();
    const bool ign = s.ignPath.load() != 0;
    const TableName n = splitTableName(path, tableExtension(), ign);
    const TablespaceBlock b = tablespaceBlock(path, ign, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
    return w.text(n.owner) && w.text(n.table) && w.text(b.first) && w.text(b.second);
}

struct ColumnRecord {
    uint16_t flags = 0;
    int16_t type = 0;
    uint16_t length = 0;
    uint16_t decimals = 0;
    uint16_t encoding = 0;
    std::string name;
};

bool writeRecord(RequestWriter& w, const ColumnRecord& r) {
    const uint32_t start = w.offset();
    if (!(w.u16(r.flags) && w.i16(r.type) && w.u16(r.length) && w.u16(r.decimals) && w.i16(0) &&
          w.u16(r.encoding) && w.bytes(r.name.data(), r.name.size()))) {
        return false;
    }
    return w.padTo(start + static_cast<uint32_t>(kColumnRecordSize));
}

// Why one column array was refused: the detail of the error (msg::kNone
// for none), or kAccepted.
constexpr uint16_t kAccepted = UINT16_MAX;

// A length or decimals element: a number whose whole value fits the
// record's 16-bit field (a fraction is cut toward zero).
bool fieldValue(const plat::Item& item, uint16_t& out) {
    if (!item.isNumber() || !numberIn(item, 0, kFieldValueMax)) return false;
    out = static_cast<uint16_t>(item.asInt());
    return true;
}

// Reads one element of ZenColAdd (adding) or ZenColRes into r; marks
// memoKind1 when the element is a memo while the memo column kind is 1.
uint16_t readColumn(const plat::Item& element, bool adding, ColumnRecord& r, bool& memoKind1) {
    if (!element.isArray()) return msg::kNone;
    const std::shared_ptr<plat::ItemArray> a = element.asArray();
    const size_t count = a ? a->size() : 0;
    if (adding ? (count < kAddElementsMin || count > kAddElementsMax) : count != kResizeElements) {
        return msg::kNone;
    }
    const plat::ItemArray& e = *a;
    if (!e[0].isString()) return msg::kDetColumnName;
    r.name = recordName(e[0].asString());
    const size_t lengthAt = adding ? 2 : 1;
    if (!fieldValue(e[lengthAt], r.length)) return msg::kDetColumnLength;
    if (!fieldValue(e[lengthAt + 1], r.decimals)) return msg::kDetColumnPrecision;
    if (!adding) return kAccepted;

    if (!e[1].isString()) return msg::kDetColumnType;
    const std::string& letter = e[1].asString();
    const int32_t memoKind = zenSettings().memType.load();
    switch (letter.empty() ? '\0' : letter[0]) {
        case 'C': r.type = kTypeCharacter; break;
        case 'N':
            r.type = (r.length <= kShortNumberDigits && r.decimals == 0) ? kTypeInteger : kTypeNumeric;
            break;
        case 'L': r.type = kTypeLogical; break;
        case 'D': r.type = kTypeDate; break;
        case 'M':
            r.type = kTypeMemoText;
            if (memoKind == kMemoKindWide) r.flags = kRecordWideMemo;
            if (memoKind == kMemoKindSingleByte) r.flags = kRecordSingleByteMemo;
            if (memoKind == kMemoKindRequestFlag) memoKind1 = true;
            break;
        default: break; // no type code for another letter
    }

    r.encoding = defaultColumnEncoding(); // ZenSetDefColEnc, else the login's
    if (count == kAddElementsMax) {
        const plat::Item& enc = e[4];
        if (!enc.isNumber() || !numberIn(enc, 0, kEncodingMax)) return msg::kDetUnexpectedEncoding;
        const uint16_t given = static_cast<uint16_t>(enc.asInt());
        if (given != 0) r.encoding = given;
    }
    return kAccepted;
}

// The answer of requests 49, 50 and 93: true when the low 16 bits of
// resultA are not zero.
bool columnChangeAccepted(uint16_t code, const RequestWriter& w, uint16_t operationKey) {
    if (sendFunctionRequest(code, w) != 0) return false;
    FunctionReply reply(operationKey);
    int32_t a = 0;
    if (!reply.resultA(a)) return false;
    return (static_cast<uint32_t>(a) & 0xFFFFu) != 0;
}

// The request's length, its name block of this path included.
uint64_t requestLength(size_t records, const std::string& path, size_t trailing) {
    const ZenSettings& s = zenSettings();
    const bool ign = s.ignPath.load() != 0;
    const TableName n = splitTableName(path, tableExtension(), ign);
    const TablespaceBlock b = tablespaceBlock(path, ign, s.pathOpt1.load() != 0, s.pathOpt2.load() != 0);
    return uint64_t{kOffPayload} + uint64_t{kColumnRecordSize} * records + n.owner.size() + 1 + n.table.size() + 1 +
           b.length() + trailing;
}

// Sizes the buffers for a request of this length before anything is
// written: a request past the message limit is refused with the
// function's parameter error (nothing raised when there are no buffers:
// the exchange then answers as without a session).
bool sizeRequest(PublicCall& call, uint64_t length) {
    if (length > messageLimit()) {
        call.badArgument();
        return false;
    }
    if (!commBuffers().request) return true;
    return comBuffEnsure(static_cast<uint32_t>(length), call.operation()) == 0;
}

// ZenColAdd and ZenColRes: every column array is checked first, then the
// request is sized, and the records and the table's name block written.
void changeColumns(plat::Frame& frame, uint16_t operationKey, uint16_t code, bool adding) {
    PublicCall call(operationKey);
    if (!call.requireConnection()) return;
    frame.ret(plat::Item::logical(false));
    if (frame.count() != 2 || !frame.arg(1).isString() || !frame.arg(2).isArray() || holdsNul(frame.arg(1).asString()))
        return call.badArgument(); // the path travels NUL-terminated
    const std::shared_ptr<plat::ItemArray> columns = frame.arg(2).asArray();
    std::vector<ColumnRecord> records;
    bool memoKind1 = false;
    if (columns) {
        records.reserve(columns->size());
        for (const plat::Item& element : *columns) {
            ColumnRecord r;
            const uint16_t refused = readColumn(element, adding, r, memoKind1);
            if (refused != kAccepted) return call.badArgument(refused);
            records.push_back(std::move(r));
        }
    }
    const std::string& path = frame.arg(1).asString();
    if (!sizeRequest(call, requestLength(records.size(), path, 0))) return;
    RequestWriter w(operationKey);
    for (const ColumnRecord& r : records) writeRecord(w, r);
    w.setParamA(static_cast<uint32_t>(records.size()));
    if (adding) {
        w.setParamC(zenSettings().logAsN2.load() != 0 ? kCreateFlag2 : 0);
        if (memoKind1) w.setFlags(kRequestFlagMemoKind1);
    }
    writeTableNameBlock(w, path);
    frame.ret(plat::Item::logical(columnChangeAccepted(code, w, operationKey)));
}

// The open remote work area with this number, or null after raising 1251
// "Workarea number".
ZenWorkArea* remoteArea(PublicCall& call, const plat::Item& number) {
    ZenWorkArea* area = numberIn(number, 1, kWorkAreaTableSize) ? remoteAreaNumbered(number.asInt()) : nullptr;
    if (!area) call.badArgument(msg::kDetWorkareaNumber);
    return area;
}

// ZenIdxUniq and ZenIdxDesc: the flag of an order of the current work area.
template <typename Flag>
void orderFlag(plat::Frame& frame, uint16_t operationKey, Flag flag) {
    PublicCall call(operationKey);
    ZenWorkArea* za = asZenArea(plat::currentArea());
    if (za == nullptr) {
        raiseZenErrorNoArea(kSubsysZen, kErrAreaNotInitialized, operationKey, msg::kNone);
        return;
    }
    if (frame.count() > 1 || (frame.count() == 1 && !frame.arg(1).isNumber())) return call.badArgument();
    int32_t index = za->currentOrder;
    if (frame.count() == 1) {
        if (!numberIn(frame.arg(1), 1, za->activeOrderCount)) {
            raiseZenError(za, kSubsysZen, kErrInvalidParameters, operationKey, msg::kDetOrderNumber);
            return;
        }
        index = za->activeOrders[frame.arg(1).asInt() - 1];
    } else if (index == kNoOrder) {
        raiseZenErrorNoArea(kSubsysZen, kErrNoActiveIndex, operationKey, msg::kNone);
        return;
    }
    if (index < 0 || index >= za->orderCount) return; // no such order in the array
    frame.ret(plat::Item::logical(flag(za->orders[index]) != 0));
}

} // namespace

void ZenColAdd(plat::Frame& frame) { changeColumns(frame, msg::kOpZenColAdd, REQ_ADD_COLUMNS, true); }
void ZenColRes(plat::Frame& frame) { changeColumns(frame, msg::kOpZenColRes, REQ_RESIZE_COLUMNS, false); }

void ZenColDel(plat::Frame& frame) {
    PublicCall call(msg::kOpZenColDel);
    if (!call.requireConnection()) return;
    frame.ret(plat::Item::logical(false));
    if (frame.count() != 2 || !frame.arg(1).isString() || !frame.arg(2).isString() ||
        holdsNul(frame.arg(1).asString()) || holdsNul(frame.arg(2).asString()))
        return call.badArgument(); // both travel NUL-terminated
    const std::string& column = frame.arg(2).asString();
    if (!sizeRequest(call, requestLength(0, frame.arg(1).asString(), column.size() + 1))) return;
    RequestWriter w(msg::kOpZenColDel);
    w.setParamA(0);
    writeTableNameBlock(w, frame.arg(1).asString());
    w.text(column);
    frame.ret(plat::Item::logical(columnChangeAccepted(REQ_DROP_COLUMN, w, msg::kOpZenColDel)));
}

// ZenSetFld: the columns the server transfers for a work area. The names
// are the further arguments, or the elements of one array given second.
// Before anything is sent the record's changes are written back and the
// row cache is emptied (the cached rows carry the old columns); the column
// states change only after the server took the list, and the current row
// is then fetched again in the new layout. A lost connection on the way
// releases the area: nothing of it is touched afterwards.
void ZenSetFld(plat::Frame& frame) {
    PublicCall call(msg::kOpZenSetFld);
    if (!call.requireConnection()) return;
    if (frame.count() < 1 || !frame.arg(1).isNumber()) return call.badArgument();
    ZenWorkArea* za = remoteArea(call, frame.arg(1));
    if (za == nullptr) return;
    const bool bof = za->bof;
    const bool eof = za->eof;

    std::vector<plat::Item> names;
    if (frame.count() >= 2 && frame.arg(2).isArray()) {
        if (const std::shared_ptr<plat::ItemArray> a = frame.arg(2).asArray()) names.assign(a->begin(), a->end());
    } else {
        for (int i = 2; i <= frame.count(); ++i) names.push_back(frame.arg(i));
    }
    if (names.empty() && za->tableColumns == za->activeCount) return;

    plat::AreaHold hold(za);
    plat::callArea(za, &plat::OpTable::dbGoCold);
    if (!hold.open() || isReleased(za)) return;
    // A write-back that failed (its error raised) leaves the record hot
    // with its changes marked; choosing the columns now would clear those
    // marks and lose the changes, so the function ends here.
    if (za->flags1 & kAreaHot) return;
    resetRowCache(za, false);

    std::vector<uint16_t> numbers;
    numbers.reserve(names.size());
    for (const plat::Item& name : names) {
        if (!name.isString()) return call.badArgument();
        const std::string& text = name.asString();
        if (text.empty()) continue;
        uint16_t found = za->tableColumns;
        for (uint16_t i = 0; i < za->tableColumns; ++i) {
            if (strICmp(za->columns[i].name, text) == 0) {
                found = i;
                break;
            }
        }
        if (found == za->tableColumns) return call.badArgument(msg::kDetFieldName);
        numbers.push_back(found);
    }

    if (!sizeRequest(call, uint64_t{kOffPayload} + 2 * uint64_t{numbers.size()})) return;
    RequestWriter w(msg::kOpZenSetFld);
    w.setParamA(static_cast<uint32_t>(numbers.size()));
    for (const uint16_t n : numbers) w.u16(n);
    if (!commBuffers().request || !w.ok()) return;
    if (ExecCmd(REQ_SET_FIELDS, static_cast<int16_t>(za->areaNo - 1), w.offset(), 0) != 0) return;
    if (!hold.open() || isReleased(za)) return;

    clearColumnStates(za);
    if (numbers.empty()) {
        for (uint16_t i = 0; i < za->tableColumns; ++i) za->columns[i].state |= kColSelected;
    } else {
        for (const uint16_t n : numbers) za->columns[n].state |= kColSelected;
    }
    buildActiveColumns(za);

    // The phantom record, and an appended record the server does not hold,
    // have no row to fetch: their columns only go back to not loaded.
    if (za->phantom || za->appendPending || za->recNo <= 0) {
        resetColumnStates(za);
        return;
    }
    plat::callArea(za, &plat::OpTable::dbGoTo, static_cast<uint32_t>(za->recNo));
    if (!hold.open() || isReleased(za)) return;
    za->bof = bof;
    za->eof = eof;
}

void ZenIsFlds(plat::Frame& frame) {
    PublicCall call(msg::kOpZenIsFlds);
    if (frame.count() < 1 || !frame.arg(1).isNumber()) return call.badArgument();
    ZenWorkArea* za = remoteArea(call, frame.arg(1));
    if (za == nullptr) return;
    frame.ret(plat::Item::logical(za->tableColumns != za->activeCount));
}

void ZenFldType(plat::Frame& frame) {
    PublicCall call(msg::kOpZenFldType);
    if (frame.count() != 2 || !frame.arg(1).isNumber() || !frame.arg(2).isString()) return call.badArgument();
    ZenWorkArea* za = remoteArea(call, frame.arg(1));
    if (za == nullptr) return;
    const std::string& name = frame.arg(2).asString();
    for (uint16_t i = 0; i < za->tableColumns && i < za->fields.size(); ++i) {
        if (strICmp(za->columns[i].name, name) != 0) continue;
        switch (rddExtendType(za->fields[i])) {
            case kTypeCharacter: frame.ret(plat::Item::string("C")); return;
            case kTypeMemo: frame.ret(plat::Item::string("M")); return;
            case kTypeDate: frame.ret(plat::Item::string("D")); return;
            case kTypeNumeric:
            case kTypeInteger: frame.ret(plat::Item::string("N")); return;
            case kTypeLogical: frame.ret(plat::Item::string("L")); return;
            default: return; // not mapped: rddExtendType has raised
        }
    }
    frame.ret(plat::Item::string("UE"));
}

void ZenIdxUniq(plat::Frame& frame) {
    orderFlag(frame, msg::kOpZenIdxUniq, [](const ZenOrder& o) { return o.unique; });
}
void ZenIdxDesc(plat::Frame& frame) {
    orderFlag(frame, msg::kOpZenIdxDesc, [](const ZenOrder& o) { return o.descending; });
}

void ZenFldRd(plat::Frame& frame) {
    PublicCall call(msg::kOpZenFldRd);
    if (!oneText(frame)) return call.badArgument();
    const std::string& text = frame.arg(1).asString();
    const bool on = text.size() == 2 && std::toupper(static_cast<unsigned char>(text[0])) == 'O' &&
                    std::toupper(static_cast<unsigned char>(text[1])) == 'N';
    zenSettings().fldRd.store(on ? 1 : 0);
}

// Takes no lock: one 16-bit option read and written at once.
void ZenC1AsLog(plat::Frame& frame) {
    if (!oneLogical(frame)) {
        raiseZenErrorNoArea(kSubsysZen, kErrInvalidParameters, msg::kOpZenC1AsLog, msg::kNone);
        return;
    }
    const uint16_t before = zenSettings().c1AsLog.exchange(frame.arg(1).asLogical() ? 1 : 0);
    frame.ret(plat::Item::logical(before != 0));
}

const plat::Module& columnsModule() {
    static const plat::Module module{"ZENCOLUMNS",
                                     {
                                         {"ZenColAdd", &ZenColAdd, plat::kSymPublic},
                                         {"ZenColRes", &ZenColRes, plat::kSymPublic},
                                         {"ZenColDel", &ZenColDel, plat::kSymPublic},
                                         {"ZenSetFld", &ZenSetFld, plat::kSymPublic},
                                         {"ZenIsFlds", &ZenIsFlds, plat::kSymPublic},
                                         {"ZenFldType", &ZenFldType, plat::kSymPublic},
                                         {"ZenIdxUniq", &ZenIdxUniq, plat::kSymPublic},
                                         {"ZenIdxDesc", &ZenIdxDesc, plat::kSymPublic},
                                         {"ZenFldRd", &ZenFldRd, plat::kSymPublic},
                                         {"ZenC1AsLog", &ZenC1AsLog, plat::kSymPublic},
                                     }};
    return module;
}

} // namespace zen
