#pragma once
// tavo-study-server admin: what an administrator does to a served database (accounts, reports,
// backups) from a shell beside the running server.
#include <ostream>
#include <string>
#include <vector>

namespace tavo::server {

// args from "admin" on, e.g. {"admin", "disable", "--db", "server.db", "--user", "ann"}. The
// exit code as run_command's: 0 done, 1 nothing to do or the database could not be used, 2 bad
// arguments.
int admin_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The part of the usage text that describes the admin commands.
extern const char* const kAdminUsage;

// A new password for a reset: 16 letters and digits that are not mistaken for one another.
std::string random_password();

}  // namespace tavo::server
