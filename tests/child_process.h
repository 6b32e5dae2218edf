// Runs another program and waits for it: for tests that need a real second process.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_spawn {

using Environment = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` (after its own name) and `env` added to this process's environment;
// returns its exit status, or -1 when it could not be started.
int run(const std::string& program, const std::vector<std::string>& args,
        const Environment& env = {});

struct Finished {
  int status = -1;     // as run() returns it
  std::string output;  // standard output and error, interleaved
};

// As run(), with the program's standard output and error going into one pipe that is read to
// its end. So it returns only once the program and every process it left the pipe to (one it
// started and did not wait for) have ended.
Finished runReading(const std::string& program, const std::vector<std::string>& args,
                    const Environment& env = {});

// This process's own arguments after its name, as the system handed them to it.
std::vector<std::string> ownArguments();

// A variable of this process's environment ("" when unset), and setting one, so that a process
// this one starts inherits it.
std::string environmentValue(const std::string& name);
void setEnvironmentValue(const std::string& name, const std::string& value);

}  // namespace testing_spawn
