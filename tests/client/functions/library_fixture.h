// Shared pieces of the function library's tests: calling a public function
// by name through the platform (its symbols registered from the library's
// modules), the request frames the functions must send, and a fixture that
// logs in to the scripted server.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "client/common/settings.h"
#include "client/common/thread_state.h"
#include "client/functions/library.h"
#include "client/session/comm_buffers.h"
#include "client/session/session.h"
#include "platform/runtime.h"
#include "tests/client/session/session_fixture.h"

namespace zen::libtest {

using sessiontest::CapturingHandler;
using zen::testing::Bytes;
using zen::testing::ScriptedServer;

// The session id of the scripted handshake.
inline constexpr int16_t kScriptedSessionId = 7;

// Makes every function of the library's modules callable by name.
inline void registerLibrary() {
    for (const plat::Module* m : libraryModules()) {
        for (const plat::Symbol& sym : m->symbols) plat::registerSymbol(sym);
    }
}

// Calls a function by name with arguments by value; answers its result.
inline plat::Item call(const std::string& name, std::vector<plat::Item> args = {}) {
    plat::Frame frame(std::move(args));
    EXPECT_TRUE(plat::callFunction(name, frame)) << name << " is not callable by name";
    return frame.result();
}

inline void putU16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
inline void putU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A request frame as the function must send it: length prefix, code, the
// session id, area index -1, flags 0, paramA, paramB, paramC 0, payload.
inline Bytes requestFrame(uint16_t code, uint32_t paramA = 0, uint32_t paramB = 0, const Bytes& payload = {}) {
    Bytes b(22 + payload.size(), 0);
    putU16(b, 4, code);
    putU16(b, 6, uint16_t(kScriptedSessionId));
    putU16(b, 8, 0xFFFF);
    putU32(b, 12, paramA);
    putU32(b, 16, paramB);
    if (!payload.empty()) std::memcpy(b.data() + 22, payload.data(), payload.size());
    const uint32_t n = uint32_t(b.size());
    b[0] = uint8_t(n >> 24);
    b[1] = uint8_t(n >> 16);
    b[2] = uint8_t(n >> 8);
    b[3] = uint8_t(n);
    return b;
}

inline Bytes textBytes(const std::string& s, bool nul = true) {
    Bytes b(s.begin(), s.end());
    if (nul) b.push_back(0);
    return b;
}

inline Bytes i32Bytes(int32_t v) {
    Bytes b(4);
    putU32(b, 0, uint32_t(v));
    return b;
}

class ScriptedLibrary : public sessiontest::LoopbackSession {
protected:
    void SetUp() override {
        LoopbackSession::SetUp();
        registerLibrary();
        ZenThreadState* state = ZenThreadGetLocalStorage();
        if (state) {
            resetStorageBlock(state->storageBlock);
            state->tempTableOptions[0] = state->tempTableOptions[1] = 0;
            state->indexKeyLength = 0;
            state->queryText.clear();
            state->sqlParams.clear();
        }
    }
    void TearDown() override {
        ZenSettings& s = zenSettings();
        s.sqlEnc.store(1);
        s.defColEnc.store(0);
        s.mySQLDbTyp.store(0);
        s.mySQLMaxRc.store(0);
        s.setQP.store(6);
        s.setPGCL.store(0);
        s.setSqlT.store(1);
        s.lgFlags.store(0);
        s.memType.store(2);
        s.logAsN2.store(0);
        s.chrIdxT.store(0);
        s.nIPrec.store(4);
        LoopbackSession::TearDown();
    }

    // Logs in to the scripted server; the login frames are not counted by
    // sent().
    void connect() {
        scriptAcceptedLogin();
        ASSERT_EQ(login(), kLoginOk);
        loginFrames_ = server.requests().size();
    }

    // The requests the functions sent after the login.
    std::vector<Bytes> sent() {
        std::vector<Bytes> out;
        const auto frames = server.requests();
        for (size_t i = loginFrames_; i < frames.size(); ++i) out.push_back(frames[i].plain);
        return out;
    }

    // The one error raised so far: subsystem, subcode, operation and
    // description.
    void expectError(const std::string& subsystem, int subCode, const std::string& operation,
                     const std::string& description) {
        ASSERT_EQ(errors.seen.size(), 1u);
        EXPECT_EQ(errors.seen[0]->subsystem, subsystem);
        EXPECT_EQ(errors.seen[0]->subCode, subCode);
        EXPECT_EQ(errors.seen[0]->operation, operation);
        EXPECT_EQ(errors.seen[0]->description, description);
        errors.seen.clear();
    }

    size_t loginFrames_ = 0;
};

} // namespace zen::libtest
