// Row batches (the record codec): the reply of the go top that follows
// the open, then of an explicit go top, each decoded into the row cache and
// the current record, whose fields are then read; a skip moves through the
// cached rows.
#include <cstddef>
#include <cstdint>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "tests/fuzz/fuzz_session.h"

namespace {
void readFields() {
    for (uint16_t i = 1; i <= 5; ++i) plat::FIELDGET(i);
    plat::RECNO();
    plat::EOF_();
    plat::BOF();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zenfuzz::Run run;
    if (run.login() != 0) return 0;
    const zenfuzz::Bytes reply = zenfuzz::frameOf(data, size);
    run.server.reply(zenfuzz::registerOpenReply());
    run.server.reply(reply);
    if (run.openRegister(false) == 0) return 0;
    readFields();
    run.server.reply(reply);
    plat::DBGOTOP();
    readFields();
    plat::DBSKIP(1);
    readFields();
    plat::clearPending();
    return 0;
}
