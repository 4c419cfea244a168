// raiseZenError and the text lookups behind it.
#include "client/common/errors.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "platform/error.h"
#include "platform/rdd.h"

namespace zen {
namespace {

// The dynamic message. Writers hold the library lock; the mutex only keeps
// a reader on another thread (the timer's report) from seeing half a text.
std::mutex gDynamicMutex;
std::string gDynamic;

// Indexed by the kSubsys constants, so the order here must follow their values 0 to 4.
constexpr std::string_view kSubsystemNames[] = {"ZEN", "SQL", "NET", "SRV", "OS"};
constexpr std::string_view kInvalidSubsystem = "INVALID";

// Binary search, which works only while the table stays in ascending key order. The view refers to
// the table's own text, not to a copy.
std::string_view recordText(uint16_t key) {
    auto table = messageTable();
    auto it = std::lower_bound(table.begin(), table.end(), key,
                               [](const MessageRecord& r, uint16_t k) { return r.key < k; });
    // lower_bound stops at the first key not below the one asked for. With keys 5 and 9, a search
    // for 7 stops at 9, so equality must still be tested.
    if (it == table.end() || it->key != key) return {};
    return it->text;
}

} // namespace

std::string_view subsystemName(int subsystem) {
    if (subsystem < 0 || subsystem >= static_cast<int>(std::size(kSubsystemNames))) return kInvalidSubsystem;
    return kSubsystemNames[subsystem];
}

std::string_view errorDescription(int subsystem, uint16_t subcode) {
    // The first matching row wins. A row stores its subcode signed, hence the cast before
    // comparing it with the unsigned argument.
    for (const ErrorMapRow& row : errorCodeMap()) {
        if (row.subsystem == subsystem && row.genCode == 0 && static_cast<uint16_t>(row.subcode) == subcode)
            return recordText(static_cast<uint16_t>(row.key));
    }
    return recordText(msg::kDescInvalidERRORInfo);
}

std::string messageText(uint16_t key) {
    // Tested before the table, so a record with this key would never be read. The caller gets a
    // copy that later writes to the dynamic message don't change.
    if (key == msg::kDynamic) return dynamicMessage();
    return std::string(recordText(key));
}

void setDynamicMessage(std::string_view text) {
    // Without a NUL, find gives npos and min turns it into the full size. A text of 300 characters
    // is then cut to 250, while "abc", NUL, "def" keeps 3.
    size_t end = std::min(text.find('\0'), text.size());
    end = std::min(end, kDynamicMessageMax);
    std::lock_guard<std::mutex> guard(gDynamicMutex);
    gDynamic.assign(text.substr(0, end));
}

std::string dynamicMessage() {
    std::lock_guard<std::mutex> guard(gDynamicMutex);
    return gDynamic;
}

std::string buildErrorDescription(std::string_view description, std::string_view detail) {
    std::string text(description);
    // "Bad" with detail "x" gives "Bad (x) ", trailing space included.
    if (!detail.empty()) {
        text += " (";
        text += detail;
        text += ") ";
    }
    return text;
}

uint16_t raiseZenError(plat::WorkArea* area, int subsystem, uint16_t subcode, uint16_t operationKey,
                       uint16_t detailKey, uint16_t flags) {
    // All three texts are fetched before anything is raised, so a handler that stores a new
    // dynamic message can't alter this error.
    const std::string_view description = errorDescription(subsystem, subcode);
    const std::string detail = messageText(detailKey);
    const std::string operation = messageText(operationKey);

    plat::ErrorPtr error;
    try {
        error = plat::makeError();
    } catch (const std::bad_alloc&) {
        // Lack of memory ends like a null object, in kRaiseNoObject. Other exceptions pass on to
        // the caller.
        error = nullptr;
    }
    if (!error) return kRaiseNoObject;

    const std::string text = buildErrorDescription(description, detail);
    error->genCode = 0;
    error->subCode = subcode;
    // An empty text leaves the item as makeError delivered it.
    if (!text.empty()) error->description = text;
    if (!operation.empty()) error->operation = operation;
    error->canRetry = (flags & kFlagCanRetry) != 0;
    error->canSubstitute = (flags & kFlagCanSubstitute) != 0;
    error->canDefault = (flags & kFlagCanDefault) != 0;
    error->severity = plat::kSeverityError;
    error->subsystem = std::string(subsystemName(subsystem));

    if (area) return plat::raiseForArea(area, error);
    return plat::launch(error);
}

uint16_t raiseZenErrorNoArea(int subsystem, uint16_t subcode, uint16_t operationKey, uint16_t detailKey,
                             uint16_t flags) {
    return raiseZenError(nullptr, subsystem, subcode, operationKey, detailKey, flags);
}

} // namespace zen
