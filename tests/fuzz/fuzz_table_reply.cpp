// The roads of a work area that read more than one reply, or a table of
// another shape: go bottom and go to, the one-row seek and the seek that
// refreshes its row, a relation resolved by the parent's move, locate,
// create, pack, zap, delete-now (by the public function and by the delete
// mode), a memo read with its continuation replies, a memo write with its
// chunk acknowledgements, navigation over a scrambled link, and opens on a
// query or a cursor set up by the public functions. The first input byte
// picks the case (table_reply_seeds.h); the reply frames after it answer
// the case's requests in order. What the operation left is read back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/driver/driver.h"
#include "client/driver/seek.h"
#include "client/driver/write_path.h"
#include "client/functions/sql.h"
#include "client/session/sql_text.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/rdd.h"
#include "platform/runtime.h"
#include "platform/workarea.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/fuzz/table_reply_seeds.h"
#include "tests/support/create_road.h"

namespace {

using plat::Item;

// Indexed by the same variant % 4 as keyOf, so the order in focus and the key sought have the same
// type; a change of sequence here needs the same change there.
const char* const kTags[] = {"RV04", "AMT", "DT", "QTY"};

// The key for kTags[order % 4]: variant 6 gives 6 % 4 = 2, so a date for the order DT.
Item keyOf(int order) {
    switch (order % 4) {
    case 0: return Item::string("0000000002");
    case 1: return Item::dbl(1234.56, 12, 2);
    case 2: return Item::date(plat::Date::fromYmd(2026, 12, 19));
    default: return Item::integer(42);
    }
}

// Calls a public function through a frame that owns the arguments; the result is fetched and
// dropped, so that this step runs on whatever the input left too.
void call(void (*fn)(plat::Frame&), std::vector<Item> args = {}) {
    plat::Frame frame(std::move(args));
    fn(frame);
    frame.result();
}

// What a move left: the record, its position flags and every field.
void readRecord() {
    // Fields count from 1. The values are dropped: the reading itself is the test, since it goes
    // through the row the reply left.
    for (uint16_t i = 1, n = plat::FCOUNT(); i <= n; ++i) plat::FIELDGET(i);
    plat::RECNO();
    plat::EOF_();
    plat::BOF();
    plat::DELETED();
    plat::FOUND();
}

// The thread's query state put back, whatever the input did.
class QueryKept {
public:
    QueryKept() = default;
    // Sets the state to zero rather than to a saved copy. It belongs to the thread, not to the
    // Run, so a query left here would still be set when the next input opens a table.
    ~QueryKept() {
        if (zen::ZenThreadState* ts = zen::ZenThreadGetLocalStorage()) {
            zen::clearSqlParamCount(ts);
            ts->nextOpenQuery = 0;
            for (int16_t& o : ts->queryOptions) o = 0;
        }
    }
    QueryKept(const QueryKept&) = delete;
    QueryKept& operator=(const QueryKept&) = delete;
};

void createTable() {
    plat::Driver* d = plat::findDriver(zen::kCdxDriverName);
    if (!d) zenfuzz::cannotRun("no driver to create with");
    // From here an open through this driver creates a table instead; the entry it replaced is kept
    // for the reset below.
    const auto open = zentest::routeOpenToCreate(*d);
    plat::OpenInfo info;
    info.table = "new";
    info.shared = false;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    // Put back at once, before the result is looked at, so that no path leaves the driver creating
    // where it should open.
    d->table.dbOpenArea = open;
    if (n != 0) {
        readRecord();
        plat::DBSTRUCT();
    }
}

// The same two replies as a shared open (open, then go top), but exclusive, as pack and zap
// require.
uint16_t openRegisterExclusive(zenfuzz::Run& run) {
    run.server.reply(zenfuzz::registerOpenReply());
    run.server.reply(zenfuzz::goTopReply());
    plat::OpenInfo info;
    info.table = "rv";
    info.shared = false;
    const uint16_t n = plat::openArea(zen::kCdxDriverName, info, true);
    plat::clearPending();
    // The replies are valid, so a failure here lies in the setup and not in the input.
    if (n == 0) zenfuzz::cannotRun("the exclusive open with valid replies failed");
    return n;
}

// Expects the query or cursor to be set and the input's frames to be scripted already; the open
// itself is under test, so a refusal is a normal outcome.
void openOnQuery() {
    plat::OpenInfo info;
    info.table = "qry";
    info.shared = true;
    if (plat::openArea(zen::kCdxDriverName, info, true) != 0) {
        readRecord();
        plat::DBSKIP(1);
        readRecord();
    }
    plat::NETERR();
}

void runCase(zenfuzz::TableCase c, uint8_t variant, zenfuzz::Run& run, const std::vector<zenfuzz::Bytes>& frames) {
    using namespace zenfuzz;
    // Called only once the case's setup is done. Replies are given out in order, so frames
    // scripted earlier would answer the setup's own requests and break its valid open.
    auto serve = [&] {
        for (const Bytes& f : frames) run.server.reply(f);
    };
    switch (c) {
    case kTabGoBottom:
        run.openRegister();
        serve();
        plat::DBGOBOTTOM();
        readRecord();
        plat::DBSKIP(-1);
        readRecord();
        break;
    case kTabGoTo:
        run.openRegister();
        serve();
        // Variant 0 goes to record 2, variant 3 to record 5.
        plat::DBGOTO(2u + variant);
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        break;
    case kTabOneSeek:
        run.openRegister();
        plat::ORDSETFOCUS(Item::string(kTags[variant % 4]));
        serve();
        call(&zen::ZenOneSeek, {keyOf(variant)});
        readRecord();
        break;
    case kTabSeekFresh:
        run.openRegister();
        call(&zen::ZenRfsRecA, {Item::integer(1)});
        plat::ORDSETFOCUS(Item::string(kTags[variant % 4]));
        serve();
        // Bit 2 of the variant is the soft seek flag: variants 0 to 3 try the four orders without
        // it, 4 to 7 with it.
        plat::DBSEEK(keyOf(variant), (variant & 4) != 0);
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        break;
    case kTabRelation: {
        const uint16_t parent = run.openRegister();
        run.server.reply(registerOpenReply());
        run.server.reply(goTopReply());
        plat::OpenInfo info;
        info.table = "rv";
        // Both areas open the table rv, so the child needs an alias of its own.
        info.alias = "CHILD";
        info.shared = true;
        const uint16_t child = plat::openArea(zen::kCdxDriverName, info, true);
        plat::clearPending();
        if (child == 0) cannotRun("the child's open with valid replies failed");
        plat::ORDSETFOCUS(Item::string("RV04"));
        // The relation is set on the current area, which is still the child after its open.
        plat::DBSELECTAREA(parent);
        plat::DBSETRELATION(Item::integer(child), Item(), "TRANS_RV");
        serve();
        // The parent's move consumes the input's frames first; what is left of them answers the
        // child's seek by TRANS_RV in its order RV04.
        plat::DBSKIP(1);
        readRecord();
        plat::DBSELECTAREA(child);
        readRecord();
        plat::DBSELECTAREA(parent);
        plat::DBGOTOP();
        plat::DBSELECTAREA(child);
        readRecord();
        break;
    }
    case kTabLocate:
        run.openRegister();
        serve();
        plat::DBLOCATE(Item::string("QTY == 7"));
        readRecord();
        plat::DBCONTINUE();
        readRecord();
        break;
    case kTabCreate:
        serve();
        createTable();
        break;
    case kTabPack:
    case kTabZap: {
        openRegisterExclusive(run);
        serve();
        plat::WorkArea* a = plat::currentArea();
        if (c == kTabPack) a->table->dbPack(a);
        else a->table->dbZap(a);
        // The operation may have left no current area, and then there is nothing to read.
        if (plat::currentArea()) {
            readRecord();
            plat::LASTREC();
        }
        break;
    }
    case kTabDeleteNow:
        run.openRegister();
        serve();
        call(&zen::ZenDelNow, {Item::logical((variant & 1) != 0)});
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        break;
    case kTabDeleteMode:
        run.openRegister();
        call(&zen::ZenDelMode, {Item::integer(1)});
        serve();
        plat::DBDELETE();
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        break;
    case kTabMemoRead:
        run.openMemoTable();
        serve();
        // Read twice: the first read takes the continuation replies, the second meets the state
        // they left.
        plat::FIELDGET(2);
        plat::FIELDGET(2);
        plat::DBSKIP(1);
        readRecord();
        break;
    case kTabMemoWrite: {
        run.openMemoTable();
        // Variant bit 0: the small chunks of the compatibility mode and a
        // memo of three chunks, so that acknowledgements are read.
        const bool chunks = (variant & 1) != 0;
        // Must precede the write, which picks its chunk size by it.
        if (chunks) zen::zenSettings().qlnComp = 1;
        // Two full chunks and a rest of 100 bytes make three; without the mode 40 bytes are
        // enough.
        const std::string content(chunks ? 2 * zen::kMemoChunkCompat + 100 : 40, 'm');
        serve();
        plat::FIELDPUT(2, Item::string(content));
        plat::FIELDPUT(1, Item::string("0000000009"));
        plat::DBCOMMIT();
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        break;
    }
    case kTabScrambled:
        // Makes the connection itself, which is why the entry point skips the plain login for this
        // case.
        run.loginScrambled(kTableLinkSeed);
        run.openRegister();
        serve();
        plat::DBGOTOP();
        readRecord();
        plat::DBSKIP(1);
        readRecord();
        plat::DBGOBOTTOM();
        readRecord();
        break;
    case kTabQueryOpen: {
        // Lives in the case's block, so the query state is reset after the open and its reads,
        // also when the open was refused.
        QueryKept kept;
        call(&zen::ZenSetQry, {Item::string("select TRANS_RV, AMT, DT, QTY, FLAG from rv"), Item::integer(4),
                               Item::logical(false), Item::logical(false), Item::logical((variant & 1) != 0)});
        serve();
        openOnQuery();
        break;
    }
    case kTabCursorOpen: {
        QueryKept kept;
        call(&zen::ZenSetCurs, {Item::integer(1 + (variant & 1)), Item::string("RV_PROC"), Item::string("1, 2"),
                                Item::integer(4), Item::logical(false), Item::logical(false), Item::logical(false)});
        serve();
        openOnQuery();
        break;
    }
    // Cannot arrive, as the selector is taken modulo this count; listed so that the switch names
    // every value and needs no default.
    case kTableCaseCount: break;
    }
    plat::clearPending();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // One byte holds both choices: the remainder is the case, the quotient its variant. A byte of
    // kTableCaseCount + 1 means case 1 with variant 1. Adding a case shifts the meaning of
    // existing inputs.
    const auto c = static_cast<zenfuzz::TableCase>(data[0] % zenfuzz::kTableCaseCount);
    const auto variant = static_cast<uint8_t>(data[0] / zenfuzz::kTableCaseCount);
    zenfuzz::Run run;
    if (c != zenfuzz::kTabScrambled) run.login();
    runCase(c, variant, run, zenfuzz::framesOf(data + 1, size - 1));
    return 0;
}
