// The system side of the connection settings: the editor started through
// the platform's process spawn, and the machine's connection store.
#include "client/session/connection_settings.h"

#include "platform/os/process.h"

namespace zen {

namespace {

class SpawnedEditor : public EditorProcess {
public:
    bool start(const std::string& program, const std::vector<std::string>& args) override {
        return child_.start(program, args, std::string(kEditorConsoleTitle));
    }
    std::optional<int> poll() override {
        std::optional<int> code = child_.poll();
        if (code && *code == -1) {
            return kEditorFailed; // its state cannot be read
        }
        return code;
    }

private:
    plat::os::ChildProcess child_;
};

} // namespace

std::unique_ptr<EditorProcess> systemEditorProcess() {
    return std::make_unique<SpawnedEditor>();
}

plat::os::KeyValueStore& systemConnectionStore() {
    return plat::os::machineStore();
}

} // namespace zen
