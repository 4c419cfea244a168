// The result of an operation of the local server that can fail: success,
// or a failure with a text for the operator. Returned across module edges
// instead of exceptions.
#pragma once

#include <string>
#include <utility>

namespace devsrv {

class Status {
public:
    static Status ok() { return Status(); }
    static Status error(std::string message) { return Status(std::move(message)); }

    bool isOk() const { return !failed_; }
    explicit operator bool() const { return !failed_; }
    // Empty on success.
    const std::string& message() const { return message_; }

private:
    Status() = default;
    explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
    bool failed_ = false;
    std::string message_;
};

} // namespace devsrv
