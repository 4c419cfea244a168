// Writes the seed corpora of the fuzz targets: valid replies (and a few
// valid refusals) as the inputs of each target take them, one file each,
// into FOLDER/<target>/.
//   fuzz_seeds FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/session/wire_constants.h"
#include "tests/fuzz/area_reply_seeds.h"
#include "tests/fuzz/fuzz_session.h"
#include "tests/fuzz/library_reply_seeds.h"
#include "tests/fuzz/table_reply_seeds.h"

namespace {

using zenfuzz::Bytes;
using zenfuzz::ScriptedServer;

// The target becomes a folder and the name a file in it, so a name must be unique within its
// target: a second seed with the same pair overwrites the first in main.
struct Seed {
    std::string target;
    std::string name;
    Bytes input;
};

// A reply frame as the input of a target (without its length), after an
// optional selector byte.
Bytes input(const Bytes& frame) { return zenfuzz::inputOf(frame); }
// For targets that read data[0] as a choice and wrap the rest with frameOf. That call puts back
// the four length bytes inputOf removes here, so a seed must not carry them itself.
Bytes input(uint8_t selector, const Bytes& frame) {
    Bytes b{selector};
    const Bytes rest = zenfuzz::inputOf(frame);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}
// For targets that take plain text: no frame is involved, so the bytes go in as they are.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The payload is the record number, lowest byte first: 4 becomes 04 00 00 00. The cast to unsigned
// keeps the shifts well defined for a negative number. The closing 7 is the session id and has to
// match kSessionId in fuzz_session.cpp, which batchReply uses.
Bytes withRecNo(uint16_t code, int32_t recNo) {
    Bytes p(4);
    for (int i = 0; i < 4; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint32_t>(recNo) >> (8 * i));
    return ScriptedServer::replyFrame(static_cast<uint16_t>(code + zen::kReplyCodeOffset),
                                      zen::RSP_OK | zen::RSP_HAS_RECNO, 0, 0, 0, p, 7);
}

std::vector<Seed> seeds() {
    using namespace zenfuzz;
    std::vector<Seed> s;
    // Handshake.
    s.push_back({"handshake_reply", "accepted", input(handshakeReply())});
    s.push_back({"handshake_reply", "accepted_scrambled", input(handshakeReply(0x5EED1234))});
    {
        // Filled in by hand instead of through zenfuzz::handshakeReply, so the session id and the
        // password key keep the defaults of the struct.
        ScriptedServer::Handshake h;
        h.handshakeStatus = zen::kHandshakeServerText;
        h.text = "server is going down";
        s.push_back({"handshake_reply", "refused_with_text", input(ScriptedServer::handshakeReply(h))});
        ScriptedServer::Handshake old;
        old.version[1] = 1;
        s.push_back({"handshake_reply", "other_version", input(ScriptedServer::handshakeReply(old))});
    }
    // Login.
    s.push_back({"login_reply", "accepted", input(loginReply())});
    {
        ScriptedServer::Login refused;
        refused.result = zen::kLoginRefusedWithText20;
        refused.errorNumber = 1017;
        refused.errorText = "invalid user name or password";
        s.push_back({"login_reply", "refused_with_text", input(ScriptedServer::loginReply(refused))});
        ScriptedServer::Login wide;
        wide.columnEncoding = 3;
        wide.dbUser = "A USER WITH BLANKS";
        s.push_back({"login_reply", "wide_columns", input(ScriptedServer::loginReply(wide))});
    }
    // Open.
    s.push_back({"open_reply", "register", input(registerOpenReply())});
    s.push_back({"open_reply", "one_row_granted", input(registerOpenReply(1))});
    s.push_back({"open_reply", "refused", input(ScriptedServer::failReply(zen::REQ_OPEN, "table is locked",
                                                                          zen::RSP_REFUSED))});
    // Row batches.
    s.push_back({"row_batch", "one_row", input(goTopReply())});
    // The middle row has a head and zero value codes but no value bytes, so rows of different
    // lengths follow one another in one batch.
    s.push_back({"row_batch", "three_rows",
                 input(batchReply(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_FIRST_IS_TOP, 4,
                                  {registerRow(1, "0000000001"), emptyRegisterRow(2), registerRow(3, "0000000003")}))});
    s.push_back({"row_batch", "empty_table",
                 input(batchReply(zen::REQ_GO_TOP, zen::RSP_AT_START | zen::RSP_AT_END, 1, {}))});
    // Writes.
    s.push_back({"write_reply", "commit", input(0, withRecNo(zen::REQ_WRITE_RECORD, 1))});
    s.push_back({"write_reply", "append", input(1, withRecNo(zen::REQ_APPEND, 4))});
    s.push_back({"write_reply", "delete", input(2, ScriptedServer::okReply(zen::REQ_WRITE_RECORD))});
    s.push_back({"write_reply", "refused", input(0, ScriptedServer::failReply(zen::REQ_WRITE_RECORD, "unique key"))});
    // Locks.
    s.push_back({"lock_reply", "record_granted",
                 input(0, batchReply(zen::REQ_LOCK, zen::RSP_GRANTED, 2, {registerRow(1, "0000000001")}))});
    {
        // The count is four bytes, lowest first, so setting count[0] alone makes it 4.
        Bytes count(4);
        count[0] = 4;
        s.push_back({"lock_reply", "table_granted",
                     input(1, ScriptedServer::replyFrame(zen::REQ_LOCK + zen::kReplyCodeOffset,
                                                         zen::RSP_OK | zen::RSP_GRANTED, 0, 0, 0, count, 7))});
    }
    // A refused lock is no failure reply: it is built by okReply, without asking for RSP_GRANTED.
    s.push_back({"lock_reply", "record_refused", input(0, ScriptedServer::okReply(zen::REQ_LOCK))});
    s.push_back({"lock_reply", "unlock", input(2, withRecNo(zen::REQ_UNLOCK, 1))});
    // Selector 3 makes the target skip past the one row of goTopReply, record 1, before it locks;
    // hence the empty row numbered 2.
    s.push_back({"lock_reply", "phantom_granted",
                 input(3, batchReply(zen::REQ_LOCK, zen::RSP_GRANTED, 2, {emptyRegisterRow(2)}))});
    // Seeks.
    for (uint8_t order = 0; order < 4; ++order) {
        // The target takes the selector modulo 4 as the order. One row serves all four, because
        // registerRow holds the very values sought: 1234.56, 2026-12-19 and 42, with the text
        // passed here.
        const std::string n = std::to_string(order);
        s.push_back({"seek_reply", "found_" + n,
                     input(order, batchReply(zen::REQ_SEEK, zen::RSP_FOUND, 2, {registerRow(2, "0000000002")}))});
    }
    s.push_back({"seek_reply", "missed", input(0, batchReply(zen::REQ_SEEK, zen::RSP_AT_END, 5, {}))});
    // 0x10 modulo 4 is 0, the text order, and the bit itself turns soft seek on. The key sought is
    // 0000000002, so the reply brings the next row, 0000000003, without RSP_FOUND.
    s.push_back({"seek_reply", "soft_missed",
                 input(0x10, batchReply(zen::REQ_SEEK, 0, 2, {registerRow(3, "0000000003")}))});
    // The parameter file.
    s.push_back({"param_file", "login", text("# login settings\r\nZENUSER=plain\r\nPROD:ZENUSER = prod user\r\n"
                                             "prod:zenpasswd=tiger\r\nPROD:ZENNODEADDR=p.host\r\nPROD:ZENSOCKET=2000\r\n")});
    // Covers blank lines, a second colon, a missing equals sign, an empty key, an empty value, a
    // byte above 127, a lone carriage return as separator and a last line without an end.
    s.push_back({"param_file", "odd_lines", text("\n\n  a:b:c=d e \nnoequals\n=novalue\nname=\n\x81x=y\rZENCONN=PROD")});
    // Expressions at the nesting limit and one step past it, for each way a
    // text nests (the limit counts the height of the tree), and a text at
    // the length limit.
    {
        auto repeat = [](const std::string& part, int n) {
            std::string out;
            for (int i = 0; i < n; ++i) out += part;
            return out;
        };
        // n counts the repeated parts, not the levels of the tree: sum_100 has 100 operators over
        // 101 operands.
        for (const int n : {99, 100, 101}) {
            const std::string d = std::to_string(n);
            s.push_back({"expr_text", "parentheses_" + d, text(repeat("(", n) + "QTY" + repeat(")", n))});
            s.push_back({"expr_text", "minus_" + d, text(repeat("-", n) + "QTY")});
            s.push_back({"expr_text", "not_" + d, text(repeat(".NOT. ", n) + "QTY > 1")});
            s.push_back({"expr_text", "calls_" + d, text(repeat("ABS(", n) + "QTY" + repeat(")", n))});
            // Raising to 1 keeps the value at 2 at any depth, whichever way the operators group.
            s.push_back({"expr_text", "power_" + d, text("2" + repeat("**1", n))});
            s.push_back({"expr_text", "caret_" + d, text("2" + repeat("^1", n))});
            s.push_back({"expr_text", "sum_" + d, text("QTY" + repeat("+1", n))});
            // The nesting is in the second argument; two levels give IIF(QTY > 1, IIF(QTY > 1, 1,
            // 0), 0).
            s.push_back({"expr_text", "iif_" + d, text(repeat("IIF(QTY > 1, ", n) + "1" + repeat(", 0)", n))});
        }
        // 3 + 2 * 20000 = 40003 characters.
        s.push_back({"expr_text", "long_sum", text("QTY" + repeat("+1", 20000))});
    }
    // These three lists arrive as finished inputs, any selector included, so they bypass input().
    for (const zenfuzz::LibrarySeed& l : libraryReplySeeds()) s.push_back({"library_reply", l.name, l.input});
    for (auto& [name, bytes] : areaReplySeeds()) s.push_back({"area_reply", name, bytes});
    for (auto& [name, bytes] : tableReplySeeds()) s.push_back({"table_reply", name, bytes});
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    for (const Seed& seed : seeds()) {
        const std::filesystem::path dir = root / seed.target;
        std::filesystem::create_directories(dir);
        // Binary mode keeps the line ends of the text seeds unchanged. A rerun replaces files of
        // the same name but leaves those whose seed is no longer listed.
        std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.input.data()), static_cast<std::streamsize>(seed.input.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).string().c_str());
            return 1;
        }
    }
    return 0;
}
