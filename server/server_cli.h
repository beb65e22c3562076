#pragma once
// Commands of tavo-study-server. Each returns the process exit code: 0 success, 1 a file,
// database or address could not be used, 2 bad arguments.
#include <ostream>
#include <string>
#include <vector>

namespace tavo::server {

// args without the program name, e.g. {"serve", "--db", "server.db"}.
int run_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// "HOST:PORT" or "[V6]:PORT" into its parts; false when it is not of that form.
bool parse_listen(const std::string& text, std::string& host, int& port);

}  // namespace tavo::server
