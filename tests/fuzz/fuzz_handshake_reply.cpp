// The handshake reply as the login reads it: the server description, the
// version check, the status and its text, the session id, the link seed and
// the password key; a valid login reply follows.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/fuzz_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zenfuzz::Run run;
    run.server.reply(zenfuzz::frameOf(data, size));
    run.server.reply(zenfuzz::loginReply());
    run.login(false);
    return 0;
}
