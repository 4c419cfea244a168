// Wire constants of the Zentrel protocol: request codes and their names,
// header layout, reply status bits, message limits, the handshake and login
// layouts, the keep-alive frame, default ports, and the constants of the
// link scrambling and of the password field.
//
// This header is the only thing that the client and the local development
// server (devserver/) share. It holds constants and a few constexpr helpers
// only, and includes nothing but <cstdint>, so that either side can use it
// without pulling in the other's code. Each side writes its own encoder and
// decoder, so a mistake on one side shows up as a test failure on the other.
//
// Byte order: the 4-byte length prefix of a frame and the 2-byte length
// prefix of the handshake frame are big-endian; every other integer of a
// header or payload is little-endian. Offsets count from the first byte of
// the frame, the length prefix included.
#pragma once

#include <cstdint>

namespace zen {

// ---------------------------------------------------------------------------
// Frames and headers
// ---------------------------------------------------------------------------

// requestFrame: u32 BE total length, then the header fields below; payload
// from byte 22. Every request but the handshake, and every reply.
inline constexpr uint32_t kHeaderSize = 22;
inline constexpr uint32_t kOffTotalLength = 0;  // u32 big-endian
inline constexpr uint32_t kOffRequestCode = 4;  // i16; replies: code + 1000
inline constexpr uint32_t kOffSessionId = 6;    // i16
inline constexpr uint32_t kOffAreaIndex = 8;    // i16, work-area number - 1 or -1
inline constexpr uint32_t kOffRequestFlags = 10; // u16 (replies: statusFlags)
inline constexpr uint32_t kOffStatusFlags = 10;  // u16, reply status word
inline constexpr uint32_t kOffParamA = 12;      // u32 (replies: resultA, i32)
inline constexpr uint32_t kOffResultA = 12;
inline constexpr uint32_t kOffParamB = 16;      // u32 (replies: resultB)
inline constexpr uint32_t kOffResultB = 16;
inline constexpr uint32_t kOffParamC = 20;      // i16 (replies: resultC, u16)
inline constexpr uint32_t kOffResultC = 20;
inline constexpr uint32_t kOffPayload = 22;

// shortFrame (handshake request only): u16 BE total length, then the same
// header fields two bytes earlier; payload from byte 20.
inline constexpr uint32_t kShortFrameShift = 2;
inline constexpr uint32_t kShortOffTotalLength = 0; // u16 big-endian
inline constexpr uint32_t kShortOffRequestCode = 2;
inline constexpr uint32_t kShortOffSessionId = 4;
inline constexpr uint32_t kShortOffAreaIndex = 6;
inline constexpr uint32_t kShortOffFlags = 8;
inline constexpr uint32_t kShortOffParamA = 10;
inline constexpr uint32_t kShortOffParamB = 14;
inline constexpr uint32_t kShortOffParamC = 18;
inline constexpr uint32_t kShortOffPayload = 20;

// keepAliveFrame: the bare length prefix 00 00 00 04; never scrambled, no reply.
inline constexpr uint32_t kKeepAliveFrameLength = 4;
inline constexpr uint8_t kKeepAliveFrame[4] = {0x00, 0x00, 0x00, 0x04};

// Length prefix sizes.
inline constexpr uint32_t kLengthPrefixSize = 4;
inline constexpr uint32_t kShortLengthPrefixSize = 2;

// A reply carries the request code plus this offset.
inline constexpr int16_t kReplyCodeOffset = 1000;

// Session id and area index meaning "none".
inline constexpr int16_t kNoSessionId = -1;
inline constexpr int16_t kNoAreaIndex = -1;

// ---------------------------------------------------------------------------
// Message limits and communication buffers
// ---------------------------------------------------------------------------

// The largest frame (length prefix included) that either side sends or
// accepts; the lower value applies in compatibility mode.
inline constexpr uint32_t kMaxMessageSize = 512000;
inline constexpr uint32_t kMaxMessageSizeCompat = 64000;

inline constexpr uint32_t kCommBufferInitialSize = 8192; // request and reply buffers
inline constexpr uint32_t kSaveBufferSize = 2500;

// Longest server message text after a header (failed replies, handshake
// status 500, refused login).
inline constexpr uint32_t kServerTextMax = 250;

// ---------------------------------------------------------------------------
// Reply status word (statusFlags)
// ---------------------------------------------------------------------------

inline constexpr uint16_t RSP_OK = 0x0001;
inline constexpr uint16_t RSP_HAS_TEXT = 0x0002;
inline constexpr uint16_t RSP_AT_START = 0x0004;
inline constexpr uint16_t RSP_AT_END = 0x0008;
inline constexpr uint16_t RSP_HAS_RECNO = 0x0010;
inline constexpr uint16_t RSP_OPEN_PROPERTY = 0x0020; // open replies only
inline constexpr uint16_t RSP_GRANTED = 0x0040;
inline constexpr uint16_t RSP_SQL_ERROR = 0x0080;
inline constexpr uint16_t RSP_ANSWER = 0x0100;
inline constexpr uint16_t RSP_FOUND = 0x0200;
inline constexpr uint16_t RSP_REFUSED = 0x0400;
inline constexpr uint16_t RSP_TRX_ENDED_ROLLBACK = 0x0800; // transaction state 3
inline constexpr uint16_t RSP_TRX_ENDED_OTHER = 0x1000;    // transaction state 2
inline constexpr uint16_t RSP_TRX_ENDED = RSP_TRX_ENDED_ROLLBACK | RSP_TRX_ENDED_OTHER;
inline constexpr uint16_t RSP_FIRST_IS_TOP = 0x4000;
inline constexpr uint16_t RSP_LINK_LOST = 0x8000;

// ---------------------------------------------------------------------------
// Request codes
// ---------------------------------------------------------------------------

inline constexpr uint16_t REQ_LOGIN = 1;
inline constexpr uint16_t REQ_LOGOUT = 2;
inline constexpr uint16_t REQ_OPEN = 3;
inline constexpr uint16_t REQ_CLOSE = 4;
inline constexpr uint16_t REQ_CREATE = 5;
inline constexpr uint16_t REQ_DROP_TABLE = 6;
inline constexpr uint16_t REQ_GO_TOP = 7;
inline constexpr uint16_t REQ_GO_BOTTOM = 8;
inline constexpr uint16_t REQ_WRITE_RECORD = 9;
inline constexpr uint16_t REQ_SKIP = 10;
inline constexpr uint16_t REQ_LOCK = 11;
inline constexpr uint16_t REQ_UNLOCK = 12;
inline constexpr uint16_t REQ_REC_COUNT = 13;
inline constexpr uint16_t REQ_GO_TO = 14;
inline constexpr uint16_t REQ_SET_DELETED = 15;
inline constexpr uint16_t REQ_SET_FIELDS = 16;
inline constexpr uint16_t REQ_CREATE_ORDER = 17;
inline constexpr uint16_t REQ_DROP_ORDER = 18;
inline constexpr uint16_t REQ_SET_ORDER = 19;
inline constexpr uint16_t REQ_SEEK = 20;
inline constexpr uint16_t REQ_TABLE_EXISTS = 21;
inline constexpr uint16_t REQ_PACK = 22;
inline constexpr uint16_t REQ_ZAP = 23;
inline constexpr uint16_t REQ_TRX_BEGIN = 24;
inline constexpr uint16_t REQ_TRX_COMMIT = 25;
inline constexpr uint16_t REQ_TRX_ROLLBACK = 26;
inline constexpr uint16_t REQ_RENAME_TABLE = 27;
inline constexpr uint16_t REQ_LIST_TABLES = 28;
inline constexpr uint16_t REQ_SET_FILTER = 29;
inline constexpr uint16_t REQ_MEMO_SET = 31;
inline constexpr uint16_t REQ_MEMO_GET = 32;
inline constexpr uint16_t REQ_OPEN_EX = 34;
inline constexpr uint16_t REQ_EXEC_SQL = 35;
inline constexpr uint16_t REQ_APPEND = 42;
inline constexpr uint16_t REQ_LOCK_LIST = 43;
inline constexpr uint16_t REQ_DISC_TIMEOUT = 44;
inline constexpr uint16_t REQ_REC_INFO = 45;
inline constexpr uint16_t REQ_SERVER_DATE = 47;
inline constexpr uint16_t REQ_INDEX_INFO = 48;
inline constexpr uint16_t REQ_ADD_COLUMNS = 49;
inline constexpr uint16_t REQ_RESIZE_COLUMNS = 50;
inline constexpr uint16_t REQ_REFRESH_COUNT = 51;
inline constexpr uint16_t REQ_TRX_MODE = 52;
inline constexpr uint16_t REQ_IS_TABLESPACE = 53;
inline constexpr uint16_t REQ_DEFAULT_TABLESPACE = 54;
inline constexpr uint16_t REQ_APPEND_BATCH = 55;
inline constexpr uint16_t REQ_FILL_KEY_COLUMN = 56;
inline constexpr uint16_t REQ_SELECT_VALUE = 57;
inline constexpr uint16_t REQ_KEY_POSITION = 58;
inline constexpr uint16_t REQ_LIST_FILES = 59;
inline constexpr uint16_t REQ_KEY_COUNT = 67;
inline constexpr uint16_t REQ_PERF_MODE = 68;
inline constexpr uint16_t REQ_PERF_RECCOUNT = 69;
inline constexpr uint16_t REQ_SEMAPHORE = 71;
inline constexpr uint16_t REQ_CLEAR_TABLE_CACHE = 72;
inline constexpr uint16_t REQ_LM_TABLE_GLOBAL = 74;
inline constexpr uint16_t REQ_SEQUENCE = 76;
inline constexpr uint16_t REQ_LOG_VALUE = 77;
inline constexpr uint16_t REQ_SET_DESCEND = 78;
inline constexpr uint16_t REQ_APPEND_CONTEXT = 79;
inline constexpr uint16_t REQ_TABLE_PARTITION = 80;
inline constexpr uint16_t REQ_INDEX_PARTITION = 81;
inline constexpr uint16_t REQ_KEEP_WRITE = 82;
inline constexpr uint16_t REQ_CODE_83 = 83;
inline constexpr uint16_t REQ_KEY_VALUE = 84;
inline constexpr uint16_t REQ_DBMS_OPTION = 85;
inline constexpr uint16_t REQ_ONE_SEEK = 86;
inline constexpr uint16_t REQ_GO_KEY_POSITION = 87;
inline constexpr uint16_t REQ_CHANGE_PASSWORD = 88;
inline constexpr uint16_t REQ_DBMS_TABLE_OP = 89;
inline constexpr uint16_t REQ_CODE_90 = 90;
inline constexpr uint16_t REQ_CONTEXT_FILTER = 91;
inline constexpr uint16_t REQ_DELETE_NOW = 92;
inline constexpr uint16_t REQ_DROP_COLUMN = 93;
inline constexpr uint16_t REQ_LOCK_INFO = 94;
inline constexpr uint16_t REQ_SET_INFO = 95;
inline constexpr uint16_t REQ_GET_INFO = 96;
inline constexpr uint16_t REQ_SERVER_TIME = 97;
inline constexpr uint16_t REQ_SET_OPTION = 98;
inline constexpr uint16_t REQ_PREPARE = 99;
inline constexpr uint16_t REQ_STATEMENT = 100;
inline constexpr uint16_t REQ_CONTEXT_FILTER2 = 101;
inline constexpr uint16_t REQ_CONTEXT_LIST = 102;
inline constexpr uint16_t REQ_CONTEXT_INFO = 103;
inline constexpr uint16_t REQ_INDEX_OPTION = 104;
inline constexpr uint16_t REQ_SCOPE = 251;
inline constexpr uint16_t REQ_LIB_LOAD = 252;
inline constexpr uint16_t REQ_LIB_FREE = 253;
inline constexpr uint16_t REQ_LIB_EXEC = 254;
inline constexpr uint16_t REQ_LOCK_LIST_ALL = 255;
inline constexpr uint16_t REQ_KILL_SESSION = 256;
inline constexpr uint16_t REQ_SESSION_NUMBER = 257;
inline constexpr uint16_t REQ_SESSION_LIST = 258;
inline constexpr uint16_t REQ_KILL_SESSION2 = 259;
inline constexpr uint16_t REQ_HANDSHAKE = 999;

// Reply codes the client looks at.
inline constexpr uint16_t RSP_GO_TOP = REQ_GO_TOP + kReplyCodeOffset;     // 1007
inline constexpr uint16_t RSP_SKIP = REQ_SKIP + kReplyCodeOffset;         // 1010
inline constexpr uint16_t RSP_MEMO_SET = REQ_MEMO_SET + kReplyCodeOffset; // 1031

struct RequestCodeName {
    uint16_t code;
    const char* name;
};

// Every request code that the client sends, with its name, in code order.
inline constexpr RequestCodeName kRequestCodeNames[] = {
    {REQ_LOGIN, "REQ_LOGIN"},
    {REQ_LOGOUT, "REQ_LOGOUT"},
    {REQ_OPEN, "REQ_OPEN"},
    {REQ_CLOSE, "REQ_CLOSE"},
    {REQ_CREATE, "REQ_CREATE"},
    {REQ_DROP_TABLE, "REQ_DROP_TABLE"},
    {REQ_GO_TOP, "REQ_GO_TOP"},
    {REQ_GO_BOTTOM, "REQ_GO_BOTTOM"},
    {REQ_WRITE_RECORD, "REQ_WRITE_RECORD"},
    {REQ_SKIP, "REQ_SKIP"},
    {REQ_LOCK, "REQ_LOCK"},
    {REQ_UNLOCK, "REQ_UNLOCK"},
    {REQ_REC_COUNT, "REQ_REC_COUNT"},
    {REQ_GO_TO, "REQ_GO_TO"},
    {REQ_SET_DELETED, "REQ_SET_DELETED"},
    {REQ_SET_FIELDS, "REQ_SET_FIELDS"},
    {REQ_CREATE_ORDER, "REQ_CREATE_ORDER"},
    {REQ_DROP_ORDER, "REQ_DROP_ORDER"},
    {REQ_SET_ORDER, "REQ_SET_ORDER"},
    {REQ_SEEK, "REQ_SEEK"},
    {REQ_TABLE_EXISTS, "REQ_TABLE_EXISTS"},
    {REQ_PACK, "REQ_PACK"},
    {REQ_ZAP, "REQ_ZAP"},
    {REQ_TRX_BEGIN, "REQ_TRX_BEGIN"},
    {REQ_TRX_COMMIT, "REQ_TRX_COMMIT"},
    {REQ_TRX_ROLLBACK, "REQ_TRX_ROLLBACK"},
    {REQ_RENAME_TABLE, "REQ_RENAME_TABLE"},
    {REQ_LIST_TABLES, "REQ_LIST_TABLES"},
    {REQ_SET_FILTER, "REQ_SET_FILTER"},
    {REQ_MEMO_SET, "REQ_MEMO_SET"},
    {REQ_MEMO_GET, "REQ_MEMO_GET"},
    {REQ_OPEN_EX, "REQ_OPEN_EX"},
    {REQ_EXEC_SQL, "REQ_EXEC_SQL"},
    {REQ_APPEND, "REQ_APPEND"},
    {REQ_LOCK_LIST, "REQ_LOCK_LIST"},
    {REQ_DISC_TIMEOUT, "REQ_DISC_TIMEOUT"},
    {REQ_REC_INFO, "REQ_REC_INFO"},
    {REQ_SERVER_DATE, "REQ_SERVER_DATE"},
    {REQ_INDEX_INFO, "REQ_INDEX_INFO"},
    {REQ_ADD_COLUMNS, "REQ_ADD_COLUMNS"},
    {REQ_RESIZE_COLUMNS, "REQ_RESIZE_COLUMNS"},
    {REQ_REFRESH_COUNT, "REQ_REFRESH_COUNT"},
    {REQ_TRX_MODE, "REQ_TRX_MODE"},
    {REQ_IS_TABLESPACE, "REQ_IS_TABLESPACE"},
    {REQ_DEFAULT_TABLESPACE, "REQ_DEFAULT_TABLESPACE"},
    {REQ_APPEND_BATCH, "REQ_APPEND_BATCH"},
    {REQ_FILL_KEY_COLUMN, "REQ_FILL_KEY_COLUMN"},
    {REQ_SELECT_VALUE, "REQ_SELECT_VALUE"},
    {REQ_KEY_POSITION, "REQ_KEY_POSITION"},
    {REQ_LIST_FILES, "REQ_LIST_FILES"},
    {REQ_KEY_COUNT, "REQ_KEY_COUNT"},
    {REQ_PERF_MODE, "REQ_PERF_MODE"},
    {REQ_PERF_RECCOUNT, "REQ_PERF_RECCOUNT"},
    {REQ_SEMAPHORE, "REQ_SEMAPHORE"},
    {REQ_CLEAR_TABLE_CACHE, "REQ_CLEAR_TABLE_CACHE"},
    {REQ_LM_TABLE_GLOBAL, "REQ_LM_TABLE_GLOBAL"},
    {REQ_SEQUENCE, "REQ_SEQUENCE"},
    {REQ_LOG_VALUE, "REQ_LOG_VALUE"},
    {REQ_SET_DESCEND, "REQ_SET_DESCEND"},
    {REQ_APPEND_CONTEXT, "REQ_APPEND_CONTEXT"},
    {REQ_TABLE_PARTITION, "REQ_TABLE_PARTITION"},
    {REQ_INDEX_PARTITION, "REQ_INDEX_PARTITION"},
    {REQ_KEEP_WRITE, "REQ_KEEP_WRITE"},
    {REQ_CODE_83, "REQ_CODE_83"},
    {REQ_KEY_VALUE, "REQ_KEY_VALUE"},
    {REQ_DBMS_OPTION, "REQ_DBMS_OPTION"},
    {REQ_ONE_SEEK, "REQ_ONE_SEEK"},
    {REQ_GO_KEY_POSITION, "REQ_GO_KEY_POSITION"},
    {REQ_CHANGE_PASSWORD, "REQ_CHANGE_PASSWORD"},
    {REQ_DBMS_TABLE_OP, "REQ_DBMS_TABLE_OP"},
    {REQ_CODE_90, "REQ_CODE_90"},
    {REQ_CONTEXT_FILTER, "REQ_CONTEXT_FILTER"},
    {REQ_DELETE_NOW, "REQ_DELETE_NOW"},
    {REQ_DROP_COLUMN, "REQ_DROP_COLUMN"},
    {REQ_LOCK_INFO, "REQ_LOCK_INFO"},
    {REQ_SET_INFO, "REQ_SET_INFO"},
    {REQ_GET_INFO, "REQ_GET_INFO"},
    {REQ_SERVER_TIME, "REQ_SERVER_TIME"},
    {REQ_SET_OPTION, "REQ_SET_OPTION"},
    {REQ_PREPARE, "REQ_PREPARE"},
    {REQ_STATEMENT, "REQ_STATEMENT"},
    {REQ_CONTEXT_FILTER2, "REQ_CONTEXT_FILTER2"},
    {REQ_CONTEXT_LIST, "REQ_CONTEXT_LIST"},
    {REQ_CONTEXT_INFO, "REQ_CONTEXT_INFO"},
    {REQ_INDEX_OPTION, "REQ_INDEX_OPTION"},
    {REQ_SCOPE, "REQ_SCOPE"},
    {REQ_LIB_LOAD, "REQ_LIB_LOAD"},
    {REQ_LIB_FREE, "REQ_LIB_FREE"},
    {REQ_LIB_EXEC, "REQ_LIB_EXEC"},
    {REQ_LOCK_LIST_ALL, "REQ_LOCK_LIST_ALL"},
    {REQ_KILL_SESSION, "REQ_KILL_SESSION"},
    {REQ_SESSION_NUMBER, "REQ_SESSION_NUMBER"},
    {REQ_SESSION_LIST, "REQ_SESSION_LIST"},
    {REQ_KILL_SESSION2, "REQ_KILL_SESSION2"},
    {REQ_HANDSHAKE, "REQ_HANDSHAKE"},
};

// The name of a request code, or null for a code the client never sends.
constexpr const char* requestCodeName(uint16_t code) {
    for (const RequestCodeName& entry : kRequestCodeNames) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Handshake request (shortFrame, REQ_HANDSHAKE, always 202 bytes)
// u = length of the user name, p = length of the password part (both at
// most 30, after cutting). Offsets of the variable part are given as the
// offset for u = p = 0; add u + p.
// ---------------------------------------------------------------------------

inline constexpr uint32_t kHandshakeFrameLength = 202;
inline constexpr uint16_t kHandshakeFlagAlways = 0x0001;      // bit 0, always set
inline constexpr uint16_t kHandshakeFlagAddressBlock = 0x0002; // a client-address block follows
inline constexpr uint32_t kHandshakeParamB = 1024;
inline constexpr int16_t kHandshakeParamC = 3;
inline constexpr uint32_t kHandshakeOffClock = 20;        // u16: low 16 bits of the library clock
inline constexpr uint32_t kHandshakeOffUser = 22;         // user name, NUL
inline constexpr uint32_t kHandshakeOffPasswordBase = 23; // + u: password part, NUL
inline constexpr uint32_t kHandshakeOffExtraBase = 24;    // + u + p: extra part, 31-byte field
inline constexpr uint32_t kHandshakeOffDateBase = 55;     // + u + p: packedDate
inline constexpr uint32_t kHandshakeOffBlockBase = 59;    // + u + p: client-address block
inline constexpr uint32_t kHandshakeBlockParamBase = 39;  // paramA = 39 + u + p (counted from byte 20)
inline constexpr uint32_t kHandshakeOffLocalAddress = 198; // u32, network order, only without block
inline constexpr uint32_t kClientAddressBlockSize = 42;
// The login packet scrambled by the login-packet scramble: bytes 22 up to,
// not including, kHandshakeScrambleEndBase + u + p.
inline constexpr uint32_t kHandshakeScrambleStart = 22;
inline constexpr uint32_t kHandshakeScrambleEndBase = 59;
// The seed of the login-packet scramble: the XOR of the ten 16-bit
// little-endian words at bytes 2 to 21 of the handshake frame.
inline constexpr uint32_t kHandshakeSeedWordsStart = 2;
inline constexpr uint32_t kHandshakeSeedWordsCount = 10;

// ---------------------------------------------------------------------------
// Handshake reply (requestFrame form, never scrambled)
// ---------------------------------------------------------------------------

inline constexpr uint32_t kHandshakeReplyOffSessionId = 6;   // i16
inline constexpr uint32_t kHandshakeReplyOffStatus = 12;     // i32 handshake status
inline constexpr uint32_t kHandshakeReplyOffServerOs = 22;   // i16
inline constexpr uint32_t kHandshakeReplyOffBuild = 24;      // u16: high byte, low byte
inline constexpr uint32_t kHandshakeReplyOffVersion1 = 26;   // u16: major (high), minor (low)
inline constexpr uint32_t kHandshakeReplyOffVersion2 = 28;   // u16: sub-version (high), fix (low)
inline constexpr uint32_t kHandshakeReplyOffValue1 = 30;     // i16
inline constexpr uint32_t kHandshakeReplyOffValues23 = 32;   // u16: value 2 (high), value 3 (low)
inline constexpr uint32_t kHandshakeReplyOffServerId = 34;   // i16
inline constexpr uint32_t kHandshakeReplyOffServerFlags = 36; // u16, low 4 bits: patch letter
inline constexpr uint32_t kHandshakeReplyOffLinkSeed = 38;   // u32
inline constexpr uint32_t kHandshakeReplyOffPasswordKey = 42; // 32 bytes
inline constexpr uint32_t kPasswordKeySize = 32;
inline constexpr uint32_t kHandshakeReplyOffText = 74;       // status 500: server text
// The shortest handshake reply the client accepts (everything up to and
// including the password key).
inline constexpr uint32_t kHandshakeReplyMinLength = 74;

// Handshake status values (resultA of the handshake reply).
inline constexpr int32_t kHandshakeAccepted = 0;
inline constexpr int32_t kHandshakeAppPasswordRefused = 6;
inline constexpr int32_t kHandshakeMaintenance = 75;
inline constexpr int32_t kHandshakeOsUserUnknown = 76;
inline constexpr int32_t kHandshakeServerText = 500;

// The protocol version the client requires (fix number and patch letter free).
inline constexpr uint8_t kProtocolMajor = 5;
inline constexpr uint8_t kProtocolMinor = 2;
inline constexpr uint8_t kProtocolSubVersion = 0;

// Server operating systems in the handshake reply.
inline constexpr int16_t kServerOsNetWare = 1;
inline constexpr int16_t kServerOsNt = 2;
inline constexpr int16_t kServerOsSolaris = 6;

inline constexpr uint16_t kServerFlagsPatchMask = 0x000F;

// ---------------------------------------------------------------------------
// Login request (REQ_LOGIN) and reply
// Request: paramA = 2 (texts start at byte 22 + 2), paramB = p + 1,
// paramC = character-set type; byte 22 i16 login flags; from 24 the user
// name, NUL; then the password part and its NUL, every one of those p + 1
// bytes XORed with the password key byte of the same index; then the data
// source, NUL. Total length 27 + u + p + d.
// ---------------------------------------------------------------------------

inline constexpr uint32_t kLoginParamA = 2;
inline constexpr uint32_t kLoginOffFlags = 22;  // i16, the ZenLgFlags setting
inline constexpr uint32_t kLoginOffUser = 24;
inline constexpr uint32_t kLoginFixedLength = 27; // + u + p + d
inline constexpr int16_t kCharsetSingleByte = 1;
inline constexpr int16_t kCharsetUnicode = 2;

// Login reply: resultA 0 accepted, 8 or 20 refused with the server's error
// number in resultB and its text at 22; anything else refused.
inline constexpr int32_t kLoginAccepted = 0;
inline constexpr int32_t kLoginRefusedWithText8 = 8;
inline constexpr int32_t kLoginRefusedWithText20 = 20;
inline constexpr uint32_t kLoginReplyOffSessionNumber = 22; // i32
inline constexpr uint32_t kLoginReplyOffServerKind = 26;    // i16
inline constexpr uint32_t kLoginReplyOffMaxColumns = 28;    // i16
inline constexpr uint32_t kLoginReplyOffColumnEncoding = 30; // i16
inline constexpr uint32_t kLoginReplyOffSqlEncoding = 32;   // i16
inline constexpr uint32_t kLoginReplyOffTexts = 34; // database user, server text 1, server text 2 (NUL each)

// Text widths in the session.
inline constexpr uint32_t kUserNameMax = 30;
inline constexpr uint32_t kPasswordPartMax = 30;
inline constexpr uint32_t kDataSourceMax = 30;
inline constexpr uint32_t kServerDescTextMax = 80;

// ---------------------------------------------------------------------------
// Keep-alive and timer
// ---------------------------------------------------------------------------

inline constexpr uint32_t kKeepAliveIdleMs = 40000;      // sent when idle for more than this
inline constexpr uint32_t kKeepAliveIntervalMs = 5000;   // the sender's callback interval
inline constexpr uint32_t kKeepAliveCheckIntervalMs = 1000; // the failure check's interval

// ---------------------------------------------------------------------------
// Ports (the port text is hexadecimal)
// ---------------------------------------------------------------------------

inline constexpr const char* kDefaultPortTextTcp = "19C8"; // TCP/IP: 6600
inline constexpr uint16_t kDefaultPortTcp = 0x19C8;
inline constexpr const char* kDefaultPortTextOther = "4546"; // other protocols: 17734
inline constexpr uint16_t kDefaultPortOther = 0x4546;

// Address kinds of a connection.
inline constexpr int kAddressKindChoose = 0;
inline constexpr int kAddressKindTcp = 1;
inline constexpr int kAddressKindIpx = 2;

// ---------------------------------------------------------------------------
// Packed date: century + 100, year in the century + 100, month, day.
// ---------------------------------------------------------------------------

inline constexpr uint32_t kPackedDateSize = 4;
inline constexpr uint8_t kPackedDateBias = 100;

// ---------------------------------------------------------------------------
// Link scrambling
//
// Generator: MT19937 (624 words, standard twist and tempering) with the
// seeding of its first publication: state[0] = seed, state[i] =
// state[i-1] * 69069 mod 2^32. The first draw after seeding regenerates the
// state. The low byte of a draw is its least significant 8 bits.
//
// Login packet: seed = XOR of the ten LE words at bytes 2..21 (as u16);
// bytes 22 .. 58+u+p are XORed each with the low byte of one draw, in order.
// Session key: seeded with linkSeed (non-zero), key[i] = low byte of draw i+1.
// Frame: for i in 4 .. length-1: byte[i] ^= key[i % 256] ^ key[(i-4) % 256].
// ---------------------------------------------------------------------------

inline constexpr uint32_t kMtStateWords = 624;
inline constexpr uint32_t kMtSeedMultiplier = 69069;
inline constexpr uint32_t kSessionKeySize = 256;
// Seed 0 is replaced by this seed.
inline constexpr uint32_t kMtDefaultSeedForZero = 0x2F6B1D37u;
// A draw from a generator that was never seeded seeds it with this first.
inline constexpr uint32_t kMtDefaultSeedUnseeded = 0x0C4A7E19u;

// ---------------------------------------------------------------------------
// Password field (encodePasswordField), width W (30 on the wire), text t of
// n bytes, 0 < n <= W, followed in the message by a NUL at byte W.
//
// The empty text gives W blanks (0x20). Otherwise, for i = 0 .. n-1:
//   r(c)    = (c - kPwAlphabetBase) mod kPwAlphabetSize        (0..223)
//   partner = i == 0 ? none : (i * kPwPartnerMul + n) mod i    (always < i)
//   v       = (kPwPosMul * (i + 1) + kPwLenMul * n) mod kPwAlphabetSize
//   s       = r(t[i]) + (i > 0 ? r(t[partner]) : 0) + v  (position 0 is a partner too)
//             + (i mod 3 == 2 ? kPwThirdAdjust : 0)
//   e[i]    = kPwAlphabetBase + s mod kPwAlphabetSize          (0x20..0xFF)
// Padding: field bytes 0 .. W-n-1, byte k =
//   (e[k mod n] * kPwPadMul + k * kPwPadStep + n) & kPwPadMask, 0 made 1,
// so padding bytes are always 0x01..0x1F and encoded characters always
// 0x20..0xFF: the reader finds n as W minus the number of bytes below 0x20.
// Placement: the encoded characters in pairs (e[0],e[1]), (e[2],e[3]), ...;
// the first of each pair fills the field from its end backwards (e[0] at
// W-1, e[2] at W-2, ...), the second from the start of the data part
// forwards (e[1] at W-n, e[3] at W-n+1, ...).
// Reading back: find n, undo the placement, then for i = 0 .. n-1 in order
//   r(t[i]) = (e[i] - kPwAlphabetBase - r(t[partner]) - v - adjust) mod 224,
//   t[i] = kPwAlphabetBase + r(t[i]).
// A field of W blanks reads as the empty text. Bytes 0x01..0x1F in the text
// read back as the byte 224 higher (they are not expected in passwords).
// ---------------------------------------------------------------------------

inline constexpr uint32_t kPasswordFieldWidth = 30;
inline constexpr uint32_t kPwAlphabetBase = 0x20;
inline constexpr uint32_t kPwAlphabetSize = 224;
inline constexpr uint32_t kPwPartnerMul = 3;
inline constexpr uint32_t kPwPosMul = 37;
inline constexpr uint32_t kPwLenMul = 11;
inline constexpr uint32_t kPwThirdAdjust = 101;
inline constexpr uint32_t kPwPadMul = 7;
inline constexpr uint32_t kPwPadStep = 29;
inline constexpr uint32_t kPwPadMask = 0x1F;

} // namespace zen

// ---------------------------------------------------------------------------
// Constants added by the local development server (devserver/) go below.
// ---------------------------------------------------------------------------
