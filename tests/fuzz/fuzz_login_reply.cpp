// The login reply after a valid handshake: the result, the refusal's error
// number and text, the session values and the three texts.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zenfuzz::Run run;
    run.server.reply(zenfuzz::handshakeReply());
    run.server.reply(zenfuzz::frameOf(data, size));
    run.login(false);
    return 0;
}
