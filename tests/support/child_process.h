// Programs the tests start as processes of their own (FTP servers, virtual cards), their output
// to a log file, ended by pid.
#ifndef SOLVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
#define SOLVANE_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <filesystem>
#include <string>
#include <vector>

namespace solvane::testing {

// argv[0] is the program's path. The pid, or -1.
int SpawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log);
// SIGTERM, then waits for it.
void EndChild(int pid);

}  // namespace solvane::testing

#endif  // SOLVANE_TESTS_SUPPORT_CHILD_PROCESS_H_
