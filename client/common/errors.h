// Client errors: the one way every failure of the client is reported.
//
// A failure becomes one error object of the platform, built by
// raiseZenError from three texts of the message table (message_keys.h): the
// description that the error code map gives for (subsystem, subcode), an
// operation name and a detail text. An error that concerns a work area goes
// through that area's error operation (the platform then puts the driver's
// name as subsystem); any other error is launched through the platform's
// current error handler.
//
// The dynamic message (key msg::kDynamic) is one process-wide text of at
// most 250 characters holding the last failure text of the server or of a
// login. It is written under the library lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "client/common/message_keys.h"

namespace plat {
struct WorkArea;
}

namespace zen {

// Subsystem indexes; the names are "ZEN", "SQL", "NET", "SRV" and "OS",
// any other index gives "INVALID".
inline constexpr int kSubsysZen = 0;
inline constexpr int kSubsysSql = 1;
inline constexpr int kSubsysNet = 2;
inline constexpr int kSubsysSrv = 3;
inline constexpr int kSubsysOs = 4;

// Subcodes of the error code map.
inline constexpr uint16_t kErrCreate = 1006;
inline constexpr uint16_t kErrInvalidDatatype = 1020;
inline constexpr uint16_t kErrExclusiveRequired = 1023;
inline constexpr uint16_t kErrReadOnly = 1025;
inline constexpr uint16_t kErrTooManyOrders = 1027;
inline constexpr uint16_t kErrNoActiveIndex = 1201;
inline constexpr uint16_t kErrInvalidParameters = 1251;
inline constexpr uint16_t kErrOutOfMemory = 1252;
inline constexpr uint16_t kErrLimitExceeded = 1253;
inline constexpr uint16_t kErrGeneral = 1254;
inline constexpr uint16_t kErrInternal = 1255;
inline constexpr uint16_t kErrAreaNotInitialized = 1256;
inline constexpr uint16_t kErrForwardOnly = 1257;
inline constexpr uint16_t kErrDelayedAppend = 1258;
inline constexpr uint16_t kErrConnectionLost = 1301;
inline constexpr uint16_t kErrNotConnected = 1302;
inline constexpr uint16_t kErrCannotConnect = 1303;
inline constexpr uint16_t kErrRolledBack = 1400;
inline constexpr uint16_t kErrServer = 1401;
inline constexpr uint16_t kErrOsLogin = 1500;
inline constexpr uint16_t kErrOs = 1501;

// Flags of a raise: each sets its item of the error object true or false.
inline constexpr uint16_t kFlagCanRetry = 1;      // CANRETRY
inline constexpr uint16_t kFlagCanSubstitute = 2; // CANSUBSTITUTE
inline constexpr uint16_t kFlagCanDefault = 4;    // CANDEFAULT

// The answer of a raise when no error object could be created (nothing was
// raised then).
inline constexpr uint16_t kRaiseNoObject = 65535;

// The dynamic message holds at most this many characters.
inline constexpr size_t kDynamicMessageMax = 250;

// One row of the error code map.
struct ErrorMapRow {
    int32_t subsystem;
    int16_t genCode; // 0 in every row
    int16_t subcode;
    int16_t key;     // message key of the description
    int16_t reserved;
};

// One record of the message table. Invariant (checked when compiling):
// keys strictly ascending, texts of at most kMessageTextMax characters.
struct MessageRecord {
    uint16_t key;
    std::string_view text;
};
inline constexpr size_t kMessageTextMax = 81;

// The 31 rows of the error code map, in search order.
std::span<const ErrorMapRow> errorCodeMap();
// Every record of the message table, by ascending key.
std::span<const MessageRecord> messageTable();

// "ZEN", "SQL", "NET", "SRV", "OS"; "INVALID" for any other index.
std::string_view subsystemName(int subsystem);

// The description of (subsystem, subcode); "Invalid ERROR info" (key 29)
// for a pair the map lacks.
std::string_view errorDescription(int subsystem, uint16_t subcode);

// The dynamic message for msg::kDynamic, else the text of the record with
// the key, else the empty text.
std::string messageText(uint16_t key);

// Stores the dynamic message: the text up to its first NUL, cut to its first
// kDynamicMessageMax characters.
void setDynamicMessage(std::string_view text);
std::string dynamicMessage();

// The DESCRIPTION text of a raise: the description, followed, when the
// detail is not empty, by " (", the detail and ") ".
std::string buildErrorDescription(std::string_view description, std::string_view detail);

// Builds the error object and hands it to the area's error operation (or,
// with no area, to the current error handler). Answers the handler's action
// (plat::kActionRetry is 1), or kRaiseNoObject. Key 0 (or a key that no
// record has) as operation or detail sets no operation or adds no detail.
uint16_t raiseZenError(plat::WorkArea* area, int subsystem, uint16_t subcode,
                       uint16_t operationKey, uint16_t detailKey, uint16_t flags = 0);
uint16_t raiseZenErrorNoArea(int subsystem, uint16_t subcode, uint16_t operationKey,
                             uint16_t detailKey, uint16_t flags = 0);

} // namespace zen
