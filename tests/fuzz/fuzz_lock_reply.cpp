// The replies to locks: a record lock (with the returned row), a table
// lock (with the record count) and an unlock. The first input byte picks
// the request, the rest is its reply.
#include <cstddef>
#include <cstdint>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zenfuzz::Run run;
    if (run.login() != 0 || run.openRegister() == 0) return 0;
    const zenfuzz::Bytes reply = zenfuzz::frameOf(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0: run.server.reply(reply); plat::RLOCK(); break;
    case 1: run.server.reply(reply); plat::FLOCK(); break;
    case 2:
        plat::RLOCK(); // a plain success
        run.server.reply(reply);
        plat::DBUNLOCK();
        break;
    default:
        plat::DBGOTOP();
        plat::DBSKIP(1); // past the cached rows: onto the phantom record
        run.server.reply(reply);
        plat::RLOCK();
        break;
    }
    for (uint16_t i = 1; i <= 5; ++i) plat::FIELDGET(i);
    plat::RECNO();
    plat::LASTREC();
    plat::clearPending();
    return 0;
}
