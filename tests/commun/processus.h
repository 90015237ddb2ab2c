// Processes and threads, as the tests start or count them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ls::test {

// Runs a program from its argument list (searched in PATH), standard output
// discarded; gives its exit status (-1 when it could not start or did not exit).
int executer(const std::vector<std::string>& argv);

// Runs a shell command line with `entree` on its standard input; gives its
// exit status (-1 when it did not exit) and what it wrote on both streams.
std::pair<int, std::string> shell(const std::string& commande, std::string_view entree = {});

// Threads of this process now (/proc/self/task).
size_t fils_du_processus();

}  // namespace ls::test
