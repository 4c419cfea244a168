// The guarded step, and the guarded order focus and seek built on it.
//
// A guarded step runs a few table operations under an error handler that
// breaks out of them with the error object it receives. Whatever the
// platform raises through its handler meanwhile (the driver's errors for
// the work area, the client's errors without one, the platform's own) ends
// the operations at once and is handed back as the caught value. The
// handler installed before is back in place before the step answers, also
// when nothing was raised, so guards nest and the caller acts on the
// outcome under its own handler. The handler never asks for a retry or a
// default value.
#pragma once

#include <functional>
#include <string_view>

#include "platform/item.h"

namespace stamp {

// Runs body guarded. Answers true when an error was caught; caught then
// holds the break value (the error object).
bool guardedStep(const std::function<void()>& body, plat::Item& caught);

// FOCUSORDER: makes the tag the controlling order and logs the outcome.
// True when the controlling order afterwards has that name (ignoring case)
// and setting it raised no error.
bool focusOrder(std::string_view fileName, std::string_view tag);

// SAFESEEK: seeks the key exactly as passed and logs the outcome under the
// label. Answers the seek's found result; false when the seek raised an
// error. The caller adds its own end-of-file test.
bool safeSeek(std::string_view fileName, std::string_view key, std::string_view label);

} // namespace stamp
