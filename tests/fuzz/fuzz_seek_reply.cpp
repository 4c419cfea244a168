// The seek reply: found or not, the reply position and the found row, for
// a key of each order's type. The first input byte picks the order (and
// soft seek), the rest is the reply.
#include <cstddef>
#include <cstdint>

#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    zenfuzz::Run run;
    if (run.login() != 0 || run.openRegister() == 0) return 0;
    static const char* const kTags[] = {"RV04", "AMT", "DT", "QTY"};
    const int pick = data[0] % 4;
    plat::ORDSETFOCUS(plat::Item::string(kTags[pick]));
    plat::Item key;
    switch (pick) {
    case 0: key = plat::Item::string("0000000002"); break;
    case 1: key = plat::Item::dbl(1234.56, 12, 2); break;
    case 2: key = plat::Item::date(plat::Date::fromYmd(2026, 12, 19)); break;
    default: key = plat::Item::integer(42); break;
    }
    run.server.reply(zenfuzz::frameOf(data + 1, size - 1));
    plat::DBSEEK(key, (data[0] & 0x10) != 0);
    plat::FOUND();
    plat::RECNO();
    for (uint16_t i = 1; i <= 5; ++i) plat::FIELDGET(i);
    plat::clearPending();
    return 0;
}
