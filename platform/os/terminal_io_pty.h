// A pseudo-terminal for tests of the terminal device (POSIX builds only;
// the Windows build has no implementation and no caller).
//
// attachStdio() makes the terminal's slave side the process's standard
// input and output, so the real device (openSystemTerminal) draws on it and
// reads its keys; send() types bytes as a user at the terminal would, and
// output() answers everything written to the terminal so far. Closing the
// master side hangs the terminal up, which ends the device's input.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace plat::os {

class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal(); // detaches and closes everything
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Opens the pair and starts collecting what the slave side shows.
    bool open();
    // Standard input and output become the slave until detachStdio().
    bool attachStdio();
    void detachStdio();

    // Whether the slave echoes typed bytes (its terminal settings).
    bool echoOn() const;
    // Waits up to waitMs for echo to be off; answers whether it is.
    bool waitEchoOff(int waitMs) const;
    // Types bytes at the terminal.
    void send(std::string_view bytes);
    // Everything written to the terminal so far (waits up to settleMs for
    // output to stop arriving).
    std::string output(int settleMs = 100);
    // Hangs the terminal up: reads on the slave side end.
    void hangUp();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace plat::os
