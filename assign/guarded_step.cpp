// The guarded step, FOCUSORDER and SAFESEEK: see guarded_step.h.
#include "assign/guarded_step.h"

#include <span>
#include <string>

#include "assign/stamp_log.h"
#include "platform/dbfuncs.h"
#include "platform/error.h"
#include "platform/strfuncs.h"

namespace stamp {

namespace {

// A handler of one parameter that breaks out with the error it got. The
// break is taken where the table function returns, so the driver still
// finishes and cleans up the failed operation first. It holds no state, so
// every guarded step installs the same one, made once.
const plat::Item& breakingHandler() {
    static const plat::Item handler = plat::Item::block([](std::span<plat::Item> args) {
        plat::BREAK(args.empty() ? plat::Item() : args[0]);
        return plat::Item();
    });
    return handler;
}

} // namespace

bool guardedStep(const std::function<void()>& body, plat::Item& caught) {
    bool errorCaught = false;
    {
        const plat::ErrorBlockGuard guard(breakingHandler());
        errorCaught = plat::runSequence(body, [&](const plat::Item& value) { caught = value; });
    } // the previous handler is back from here on
    return errorCaught;
}

bool focusOrder(std::string_view fileName, std::string_view tag) {
    const std::string requested(tag);
    plat::Item error;
    if (guardedStep([&] { plat::ORDSETFOCUS(plat::Item::string(requested)); }, error)) {
        logLine(fileName, "ORDER_FOCUS_ERROR|REQUESTED=" + requested);
        logErrorObject(fileName, "ORDER_FOCUS_ERROR", error);
        return false;
    }
    // Read after the guard: an error here is not caught.
    const std::string active = plat::ORDNAME();
    const std::string keyExpr = plat::INDEXKEY(plat::INDEXORD());
    // The name and the key come from the server: shown line-safe.
    logLine(fileName, "ORDER_FOCUS|REQUESTED=" + requested + "|ACTIVE=" + lineSafeText(active) + "|KEY=[" +
                          lineSafeText(keyExpr) + "]");
    // A tag the area does not know leaves another order (or none) in
    // control without raising anything: that is a failure too.
    return plat::UPPER(active) == plat::UPPER(requested);
}

bool safeSeek(std::string_view fileName, std::string_view key, std::string_view label) {
    const std::string lbl(label);
    const plat::Item keyItem = plat::Item::string(std::string(key));
    bool found = false;
    plat::Item error;
    // Exactly as passed: no soft seek and no search for the last match,
    // whatever the settings say, so that a miss leaves end of file and the
    // first of several equal keys is the one found.
    if (guardedStep([&] { found = plat::DBSEEK(keyItem, false, false); }, error)) {
        logLine(fileName, "SEEK_ERROR|LABEL=" + lbl);
        logErrorObject(fileName, "SEEK_ERROR", error);
        return false;
    }
    const bool foundFlag = plat::FOUND();
    const bool eof = plat::EOF_();
    const uint32_t recNo = plat::RECNO();
    logLine(fileName, "SEEK|LABEL=" + lbl + "|RETURN=" + logical(found) + "|FOUND=" + logical(foundFlag) +
                          "|EOF=" + logical(eof) + "|RECNO=" + integerText(recNo));
    return found;
}

} // namespace stamp
