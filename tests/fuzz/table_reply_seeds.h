// The cases of the table_reply fuzz target and their seeds: the roads of a
// work area that take more than one reply or a table of another shape
// (navigation to the bottom and to a record, the one-row seek and the seek
// that refreshes the row, relations, locate, create, pack, zap, delete-now,
// memo reads and writes, a scrambled link, and opens on a query or a
// cursor set up by the public functions).
//
// An input is a selector byte, then reply frames (framesOf in
// fuzz_session.h), which answer the requests of the case in order; any
// request after them gets a plain success. The selector's remainder by
// kTableCaseCount picks the case, its quotient the variant.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/fuzz/fuzz_session.h"

namespace zenfuzz {

enum TableCase : uint8_t {
    kTabGoBottom,   // go bottom, then a skip back
    kTabGoTo,       // go to record 3 (variant: 2 + variant), then a skip
    kTabOneSeek,    // the one-row seek on one of the four orders
    kTabSeekFresh,  // a seek with the refresh option set (re-reads the row)
    kTabRelation,   // a relation into a second area, resolved by a move of the parent
    kTabLocate,     // locate and continue
    kTabCreate,     // a table created (a text column and a memo)
    kTabPack,       // pack of a table opened exclusive
    kTabZap,        // zap of a table opened exclusive
    kTabDeleteNow,  // delete-now (variant bit 0: skip after), by the public function
    kTabDeleteMode, // a deletion in delete-now mode
    kTabMemoRead,   // a memo read: the first reply, then the continuation replies
    kTabMemoWrite,  // a memo written with a column: the write, then the memo chunks' acknowledgements
    kTabScrambled,  // go top and skip over a scrambled link
    kTabQueryOpen,  // an open on a query set by ZenSetQry
    kTabCursorOpen, // an open on a cursor set by ZenSetCurs
    kTableCaseCount
};

inline uint8_t tableSelector(TableCase c, uint8_t variant = 0) {
    return static_cast<uint8_t>(c + kTableCaseCount * variant);
}

// The seeds of table_reply: a name and an input each.
std::vector<std::pair<std::string, Bytes>> tableReplySeeds();

// The link seed of the scrambled case.
inline constexpr uint32_t kTableLinkSeed = 0x5EED1234;

} // namespace zenfuzz
