// Arguments, the one request and the bounded reply of the public functions.
#include "client/functions/function_call.h"

#include <cstring>

#include "client/common/errors.h"
#include "client/session/exchange.h"
#include "client/session/wire_constants.h"

namespace zen {

// Carries a public function through its three steps: argument checks, one request, and a reply
// read with bounds. The argument helpers raise nothing and leave the error to the caller. A
// request goes out only when buffers exist and its writer succeeded. FunctionReply must be made
// after a successful send, because it takes its reader from the reply present at that moment; its
// first failed read makes all later reads fail.
bool oneNumber(const plat::Frame& frame) { return frame.count() == 1 && frame.arg(1).isNumber(); }
bool oneLogical(const plat::Frame& frame) { return frame.count() == 1 && frame.arg(1).isLogical(); }
bool oneText(const plat::Frame& frame) { return frame.count() == 1 && frame.arg(1).isString(); }

bool holdsNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool numberIn(const plat::Item& item, double low, double high) {
    if (!item.isNumber()) return false;
    const double v = item.asDouble();
    return v >= low && v <= high; // NaN fails both
}

int16_t sendFunctionRequest(uint16_t code, const RequestWriter& writer, int16_t areaIndex) {
    // Tested before the writer, which cannot write without buffers either: the caller then gets
    // kExecNotConnected instead of the 1 that means an error was raised.
    if (!commBuffers().request) return kExecNotConnected;
    if (!writer.ok()) return 1; // the growth failed; its error has been raised
    return ExecCmd(code, areaIndex, writer.offset(), 0);
}

int16_t sendHeaderRequest(uint16_t code, uint16_t operationKey, uint32_t paramA, uint32_t paramB) {
    RequestWriter w(operationKey);
    w.setParamA(paramA);
    w.setParamB(paramB);
    return sendFunctionRequest(code, w);
}

FunctionReply::FunctionReply(uint16_t operationKey) : reader_(replyReader()), operation_(operationKey) {}

// Always answers false, so a read can return it directly. The flag is set before the raise, which
// keeps it to one error per reply.
bool FunctionReply::refuse() {
    if (!failed_) {
        failed_ = true;
        raiseZenErrorNoArea(kSubsysZen, kErrInternal, operation_, msg::kNone);
    }
    return false;
}

bool FunctionReply::i32At(size_t offset, int32_t& out) {
    if (failed_) return false;
    return reader_.i32At(offset, out) ? true : refuse();
}

bool FunctionReply::i16At(size_t offset, int16_t& out) {
    if (failed_) return false;
    return reader_.i16At(offset, out) ? true : refuse();
}

bool FunctionReply::u16At(size_t offset, uint16_t& out) {
    if (failed_) return false;
    return reader_.u16At(offset, out) ? true : refuse();
}

bool FunctionReply::resultA(int32_t& out) { return i32At(kOffResultA, out); }

bool FunctionReply::resultB(uint32_t& out) {
    if (failed_) return false;
    return reader_.u32At(kOffResultB, out) ? true : refuse();
}

bool FunctionReply::status(uint16_t& out) {
    if (failed_) return false;
    return reader_.u16At(kOffStatusFlags, out) ? true : refuse();
}

bool FunctionReply::fixedText(size_t offset, size_t count, std::string& out) {
    if (failed_) return false;
    // Works on a copy, so seeking never moves reader_ and fields can be read in any order.
    ByteReader r = reader_;
    out.assign(count, '\0');
    if (!r.seek(offset) || !r.bytes(out.data(), count)) {
        out.clear();
        return refuse();
    }
    return true;
}

bool FunctionReply::text(size_t offset, std::string& out) {
    if (failed_) return false;
    out.clear();
    // An offset equal to the length is refused too, which leaves room for at least one byte below.
    if (offset >= reader_.length()) return refuse();
    ByteReader r = reader_;
    if (!r.seek(offset)) return refuse();
    const size_t room = reader_.length() - offset;
    std::string t;
    // A text filling all the room had no terminator. In a reply of 10 bytes, offset 6 leaves room
    // for 4: three characters and the NUL pass, four characters are refused.
    if (!r.text(t, room) || t.size() >= room) return refuse(); // no terminator inside the reply
    out = std::move(t);
    return true;
}

// Reads digits in groups of 4, 2 and 2, so "20240315" becomes 2024, 3 and 15. A short text or a
// non-digit gives an empty date; characters after the eighth are ignored.
plat::Item dateFromYmdText(const std::string& ymd) {
    int parts[3] = {0, 0, 0};
    const int widths[3] = {4, 2, 2};
    size_t at = 0;
    for (int p = 0; p < 3; ++p) {
        for (int i = 0; i < widths[p]; ++i, ++at) {
            if (at >= ymd.size() || ymd[at] < '0' || ymd[at] > '9') return plat::Item::date(plat::Date{});
            parts[p] = parts[p] * 10 + (ymd[at] - '0');
        }
    }
    return plat::Item::date(plat::Date::fromYmd(parts[0], parts[1], parts[2]));
}

} // namespace zen
