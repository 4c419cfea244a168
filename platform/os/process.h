// Starting another program and polling its exit code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace plat::os {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess(); // does not kill the child
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with the arguments (no shell); false when it cannot
    // be started.
    bool start(const std::string& program, const std::vector<std::string>& args);
    // The exit code once the child has ended, nullopt while it runs.
    std::optional<int> poll();
    // Waits for the end; answers the exit code (-1 when not started).
    int wait();

private:
    intptr_t handle_ = -1;
    std::optional<int> exitCode_;
};

} // namespace plat::os
