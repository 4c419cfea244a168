// Script-level table functions over the operations of the current work
// area. Each one calls the area's operations and, when they return, throws
// a pending break or quit (throwIfPending). With no open area in the current
// number they answer the platform's neutral value (NIL, 0, .F., "", .T. for
// EOF/BOF) without raising.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/item.h"
#include "platform/runtime.h"
#include "platform/workarea.h"

namespace plat {

// RDDREGISTER(name, kind): rddRegister (platform/rdd.h), then a pending
// break or quit is thrown. Answers 0 registered, 1 already, 2 failed.
uint16_t RDDREGISTER(std::string_view name, uint16_t kind);

// DBUSEAREA(new area, driver, table, alias, shared, read-only). New area:
// the lowest free area is selected first; else the current area is used
// (what is open there is closed first). An empty alias lets the driver
// choose one (the platform's default: the table's base name). A driver that
// refuses the open leaves no area and raises nothing of its own; an unknown
// driver raises kGenCodeNoDriver.
void DBUSEAREA(bool newArea, std::string_view driver, std::string_view table,
               std::string_view alias, bool shared, bool readOnly);
void DBSELECTAREA(uint16_t areaNo);        // 0: the lowest free area
void DBSELECTAREA(std::string_view alias); // unknown alias: raises kGenCodeNoAlias
uint16_t SELECT();                       // the current area number
uint16_t SELECT(std::string_view alias); // 0 when unknown
void DBCLOSEAREA();
void DBCLOSEALL();

// Rows {name, type, len, dec}.
Item DBSTRUCT();
uint16_t FIELDPOS(std::string_view name); // case-insensitive, 0 absent
std::string FIELDNAME(uint16_t position);
uint16_t FCOUNT();
Item FIELDGET(uint16_t position);
// Answers the value put (NIL when the position is not a field).
Item FIELDPUT(uint16_t position, const Item& value);
void DBCOMMIT();
void DBGOTOP();
void DBGOBOTTOM();
void DBGOTO(uint32_t recNo);
void DBSKIP(int32_t count = 1);
// Soft seek from settings().softSeek; never the last match.
bool DBSEEK(const Item& key);
bool DBSEEK(const Item& key, bool softSeek, bool findLast = false);
bool FOUND();
bool EOF_();  // EOF() is a macro of the C library
bool BOF();
bool DELETED();
void DBDELETE();
void DBRECALL();
uint32_t RECNO();
uint32_t LASTREC();
void DBAPPEND();
bool RLOCK();        // the current record; refused is .F.
bool FLOCK();
void DBUNLOCK();     // every lock of the current area
// Forgets the unsent changes of the current record (dbInfo with
// kDbInfoDropChanges): nothing of them is written, by the next unlock or
// close either. For a write-back that failed and must not be tried again.
// True when the driver dropped them; false without an area, or when its
// driver keeps no unsent changes of its own.
bool DBDROPCHANGES();
// The net-error flag (drivers set it after a refused open). Also reachable
// by name: the native function "NETERR" ([logical]) answers the flag and,
// with a logical argument, sets it (netErrNative).
bool NETERR();
bool NETERR(bool value); // answers the previous value
void netErrNative(Frame& frame);

// Orders: focus by tag name (or number) answers the previous order's name.
std::string ORDSETFOCUS();
std::string ORDSETFOCUS(const Item& order);
std::string ORDNAME(uint16_t order = 0); // 0: the controlling order
std::string ORDKEY(uint16_t order = 0);
std::string INDEXKEY(uint16_t order);    // 0: the controlling order
uint16_t INDEXORD();                     // the controlling order's number, 0 none

// A filter: the block, or (block NIL) the text compiled for the area.
// A text that does not compile raises an argument error; no filter is set.
void DBSETFILTER(const Item& block, std::string_view text);
void DBCLEARFILTER();
std::string DBFILTER();

// A relation from the current area into the child area (an alias text or
// an area number), keyed by the block or (block NIL) by the text compiled
// for the current area. An unknown child raises kGenCodeNoAlias.
void DBSETRELATION(const Item& child, const Item& keyBlock, std::string_view keyText, bool scoped = false);
void DBCLEARRELATION();
std::string DBRELATION(uint16_t relation); // the key text; "" when none
uint16_t DBRSELECT(uint16_t relation);     // the child's area number; 0 when none

// Locate: FOR and WHILE each a block or a text (compiled for the current
// area), NIL for none; next 0 for no count; record NIL for none. Answers
// FOUND(). DBCONTINUE resumes the last locate from the next record.
bool DBLOCATE(const Item& forCond, const Item& whileCond = Item(), int32_t next = 0,
              const Item& record = Item(), bool rest = false);
bool DBCONTINUE();

// Scopes of the controlling order: which 0 top, 1 bottom. The first form
// answers the scope value (NIL none); the second sets it (NIL clears) and
// answers the previous value.
Item ORDSCOPE(uint16_t which);
Item ORDSCOPE(uint16_t which, const Item& value);

// The order condition for the next ORDCREATE (the FOR text, when its block
// is NIL, compiled for the current area when it compiles).
void ORDCONDSET(const OrderCondInfo& condition);
// Creates an order; keyBlock NIL: the key text compiled for the current
// area when it compiles (the driver compiles the text itself otherwise).
// The pending order condition goes with it.
void ORDCREATE(std::string_view bag, std::string_view tag, std::string_view keyText,
               const Item& keyBlock = Item(), bool unique = false);
std::string ORDKEY(const Item& order, const Item& bag = Item());
std::string ORDBAGNAME(const Item& order);               // NIL or 0: the controlling order
uint16_t ORDNUMBER(const Item& order, const Item& bag = Item()); // 0 when not active
uint16_t ORDCOUNT(const Item& bag = Item());             // active orders
// Any order-information code: the answer (NIL when the driver fails).
Item DBORDERINFO(uint16_t code, const Item& bag = Item(), const Item& order = Item(),
                 const Item& newValue = Item());

} // namespace plat
