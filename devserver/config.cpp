// The local server's command line (see config.h).
#include "devserver/config.h"

#include <algorithm>
#include <charconv>

#include "devserver/scramble.h"
#include "devserver/store.h"

namespace devsrv {

std::string usageText() {
    return "usage: zentrel-devserver [--listen ADDRESS] [--port N] [--db FILE]"
           " [--sample [--sample-rows N]]\n"
           "                         [--user NAME --password TEXT] [--max-sessions N]\n"
           "                         [--sql-time-limit SECONDS] [--sql-memory MB]\n"
           "                         [--cut-after N|CODE:K] [--cut-before N|CODE:K]\n"
           "  --listen ADDRESS   IPv4 address to listen on (default 127.0.0.1)\n"
           "  --port N           TCP port, 0 for any free port (default " +
           std::to_string(zen::kDefaultPortTcp) +
           ")\n"
           "  --db FILE          SQLite database file (default :memory:)\n"
           "  --sample           load the sample table rv (columns TRANS_RV C10, NR_KSEF C35,\n"
           "                     NR_ZEW C20; four rows; orders RV04 and RV06 in bag RV)\n"
           "                     into the database unless it has a table rv already\n"
           "  --sample-rows N    the sample table with N rows (4 to " +
           std::to_string(kMaxSampleRows) +
           "; default 4): rows 5 to N\n"
           "                     have the record number as key, a number on the even ones\n"
           "  --user NAME        the user that may log in\n"
           "  --password TEXT    that user's password (not empty). A password on the command\n"
           "                     line is visible to every user of this machine in the process\n"
           "                     list: prefer the environment variable " +
           std::string(kPasswordEnvVar) +
           "\n"
           "  --sql-time-limit SECONDS\n"
           "                     the longest one SQL statement of a client runs before it is\n"
           "                     interrupted (1 to " +
           std::to_string(kMaxSqlTimeLimitSeconds) + "; default " + std::to_string(kDefaultSqlTimeLimitSeconds) +
           ")\n"
           "  --sql-memory MB    the memory one SQL statement of a client may keep: its\n"
           "                     result as a work area, any one text it makes (1 to " +
           std::to_string(kMaxSqlMemoryMb) + "; default " + std::to_string(kDefaultSqlMemoryMb) +
           ")\n"
           "  --max-sessions N   the connections served at once, logged in or not\n"
           "                     (1 to " +
           std::to_string(kMaxMaxSessions) + "; default " + std::to_string(kDefaultMaxSessions) +
           "); one more is closed at once\n"
           "  --cut-after N      test fault: serve the N-th request and close its\n"
           "                     connection instead of replying (the login after a\n"
           "                     handshake is request 1; requests are counted over all\n"
           "                     connections; the cut happens once per server run)\n"
           "  --cut-after CODE:K the same for the K-th request with request code CODE\n"
           "  --cut-before N, --cut-before CODE:K\n"
           "                     the same, but the request is not served\n"
           "Without a user and a password every login is refused. A connection must log in\n"
           "within " + std::to_string(kDefaultLoginTimeoutMs / 1000) +
           " seconds; failed logins are answered slowly, more slowly for each\n"
           "further failure from the same address. Listening on an address other than\n"
           "loopback lets every machine that reaches it try to log in.\n";
}

std::string checkCredentials(const std::optional<std::string>& user,
                             const std::optional<std::string>& password) {
    if (user && !password)
        return std::string("--user needs a password (--password or ") + kPasswordEnvVar + ")";
    if (password && !user)
        return "a password needs --user";
    if (!user)
        return {};
    // The client cuts its user name at the first blank and sends at most 30
    // characters, and sends the password in two parts of at most 30: a user
    // or password outside that could never log in.
    if (user->empty())
        return "the user name must not be empty";
    if (password->empty())
        return "the password must not be empty";
    if (user->size() > zen::kUserNameMax)
        return "the user name is longer than " + std::to_string(zen::kUserNameMax) + " characters";
    if (user->find(' ') != std::string::npos)
        return "the user name must not contain a blank";
    if (user->find('\0') != std::string::npos || password->find('\0') != std::string::npos)
        return "the user name and the password must not contain a NUL character";
    PasswordParts parts = splitBracketSuffix(*password);
    if (parts.part.size() > zen::kPasswordPartMax || parts.extra.size() > zen::kPasswordFieldWidth)
        return "the password is too long: at most " + std::to_string(zen::kPasswordPartMax) +
               " characters (and at most " + std::to_string(zen::kPasswordFieldWidth) +
               " between a final [ and ])";
    return {};
}

namespace {

// A positive decimal number that fits max; false for anything else.
bool readCount(std::string_view text, uint32_t max, uint32_t& out) {
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars stops at the first character that is no digit, so the end must be compared too:
    // "12x" reads 12 but stops at the x and is refused. A sign, a leading blank or a number too
    // big for 32 bits shows up in ec. out is written only on success.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 || v > max)
        return false;
    out = v;
    return true;
}

// The value of --cut-after / --cut-before: N or CODE:K.
std::optional<ConnectionCut> readCut(std::string_view value, bool served) {
    ConnectionCut cut;
    cut.served = served;
    // Split at the first colon: "17:3" becomes code 17 and count 3. In "17:3:1" the second part is
    // "3:1", which readCount refuses, and ":3" fails on its empty code.
    const size_t colon = value.find(':');
    uint32_t n = 0;
    if (colon == std::string_view::npos) {
        if (!readCount(value, UINT32_MAX, n))
            return std::nullopt;
        cut.count = n;
        return cut;
    }
    uint32_t code = 0;
    if (!readCount(value.substr(0, colon), 0xFFFF, code) || !readCount(value.substr(colon + 1), UINT32_MAX, n))
        return std::nullopt;
    // The limit 0xFFFF given to readCount above keeps this cast from losing bits.
    cut.code = uint16_t(code);
    cut.count = n;
    return cut;
}

} // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args,
                                   const std::function<std::optional<std::string>(const char*)>& getEnv) {
    ParsedCommandLine out;
    ServerConfig& cfg = out.config;
    auto fail = [&](std::string text) {
        out.error = std::move(text);
        return out;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& opt = args[i];
        if (opt == "--help" || opt == "-h") {
            out.help = true;
            return out;
        }
        if (opt == "--sample") {
            cfg.loadSample = true;
            continue;
        }
        bool known = opt == "--listen" || opt == "--port" || opt == "--db" || opt == "--user" ||
                     opt == "--password" || opt == "--cut-after" || opt == "--cut-before" ||
                     opt == "--sample-rows" || opt == "--sql-time-limit" || opt == "--sql-memory" ||
                     opt == "--max-sessions";
        if (!known)
            return fail("unknown option: " + opt);
        if (i + 1 >= args.size())
            return fail(opt + " needs a value");
        const std::string& value = args[++i];
        if (opt == "--listen") {
            if (value.empty())
                return fail("--listen needs an address");
            cfg.listenAddress = value;
        } else if (opt == "--port") {
            unsigned port = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || value.empty() || port > 65535)
                return fail("--port needs a number from 0 to 65535, not: " + value);
            cfg.port = uint16_t(port);
        } else if (opt == "--db") {
            if (value.empty())
                return fail("--db needs a file name");
            cfg.dbPath = value;
        } else if (opt == "--cut-after" || opt == "--cut-before") {
            if (cfg.cut)
                return fail("only one --cut-after or --cut-before");
            cfg.cut = readCut(value, opt == "--cut-after");
            if (!cfg.cut)
                return fail(opt + " needs N or CODE:K (positive numbers), not: " + value);
        } else if (opt == "--sample-rows") {
            int64_t rows = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rows);
            if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
                rows < Store::kSampleRows || rows > kMaxSampleRows)
                return fail("--sample-rows needs a number from " + std::to_string(Store::kSampleRows) + " to " +
                            std::to_string(kMaxSampleRows) + ", not: " + value);
            cfg.sampleRows = rows;
        } else if (opt == "--sql-time-limit") {
            uint32_t seconds = 0;
            if (!readCount(value, kMaxSqlTimeLimitSeconds, seconds))
                return fail("--sql-time-limit needs a number of seconds from 1 to " +
                            std::to_string(kMaxSqlTimeLimitSeconds) + ", not: " + value);
            cfg.sqlTimeLimit = std::chrono::seconds(seconds);
        } else if (opt == "--sql-memory") {
            uint32_t mb = 0;
            if (!readCount(value, kMaxSqlMemoryMb, mb))
                return fail("--sql-memory needs a number of MB from 1 to " + std::to_string(kMaxSqlMemoryMb) +
                            ", not: " + value);
            cfg.sqlMemoryBytes = size_t(mb) << 20;
        } else if (opt == "--max-sessions") {
            uint32_t n = 0;
            if (!readCount(value, kMaxMaxSessions, n))
                return fail("--max-sessions needs a number from 1 to " + std::to_string(kMaxMaxSessions) +
                            ", not: " + value);
            cfg.maxSessions = n;
        } else if (opt == "--user") {
            cfg.user = value;
        } else {
            cfg.password = value;
        }
    }
    if (cfg.sampleRows != Store::kSampleRows && !cfg.loadSample)
        return fail("--sample-rows needs --sample");
    if (!cfg.password) {
        if (std::optional<std::string> env = getEnv(kPasswordEnvVar))
            cfg.password = *env;
    }
    // A password from the environment alone, without --user, is ignored:
    // the variable may be set for another run.
    if (!cfg.user && cfg.password && std::find(args.begin(), args.end(), "--password") == args.end())
        cfg.password.reset();
    std::string bad = checkCredentials(cfg.user, cfg.password);
    if (!bad.empty())
        return fail(bad);
    return out;
}

} // namespace devsrv
