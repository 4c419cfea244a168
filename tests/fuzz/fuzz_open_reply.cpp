// The open reply: the counts, the column records, the orders' index ids
// and texts, the rows granted; then the fields and the structure of the
// opened table are read as a program would.
#include <cstddef>
#include <cstdint>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zenfuzz::Run run;
    if (run.login() != 0) return 0;
    run.server.reply(zenfuzz::frameOf(data, size));
    run.server.reply(zenfuzz::goTopReply());
    if (run.openRegister(false) == 0) return 0;
    plat::DBSTRUCT();
    for (uint16_t i = 1; i <= 8; ++i) plat::FIELDGET(i);
    plat::ORDSETFOCUS(plat::Item::integer(1));
    plat::clearPending();
    return 0;
}
