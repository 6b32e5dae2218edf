// Runs another program and waits for it: for tests that need a real second process.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_spawn {

// Runs `program` with `args` (after its own name) and `env` added to this process's environment;
// returns its exit status, or -1 when it could not be started.
int run(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace testing_spawn
