// The replies to writes: a changed record committed, an appended record
// committed, a deletion committed. The first input byte picks the write,
// the rest is the reply to the first request it sends.
#include <cstddef>
#include <cstdint>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zenfuzz::Run run;
    if (run.login() != 0 || run.openRegister() == 0) return 0;
    run.server.reply(zenfuzz::frameOf(data + 1, size - 1));
    switch (data[0] % 3) {
    case 0:
        plat::FIELDPUT(1, plat::Item::string("0000000009"));
        plat::FIELDPUT(4, plat::Item::integer(7));
        break;
    case 1:
        plat::DBAPPEND();
        plat::FIELDPUT(1, plat::Item::string("0000000010"));
        break;
    default: plat::DBDELETE(); break;
    }
    plat::DBCOMMIT();
    plat::RECNO();
    plat::LASTREC();
    plat::FIELDGET(1);
    plat::clearPending();
    return 0;
}
