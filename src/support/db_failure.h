#pragma once
// Database errors that will happen again on the next write (a full disk, a disk error, a
// read-only or damaged file, a file another program holds), told apart from errors of one
// record, so that a long job stops at the first of them instead of failing every record after.
#include <exception>
#include <string>

namespace tavo {

enum class DbFailure { None, DiskFull, DiskError, ReadOnly, Damaged, Busy };

// The lasting failure an SQLite result code (primary or extended) stands for, or None.
DbFailure lasting_failure_of_code(int sqlite_code);
// The same for a caught exception: None unless it is an SQLite::Exception with such a code.
DbFailure lasting_failure(const std::exception& e);

// Catalogue key of the sentence that says what happened to a file and what the user can do;
// its text has a {file} placeholder. Empty for None.
std::string failure_message_key(DbFailure failure);
// English text of that sentence, for the command-line tool and the log.
std::string failure_text_en(DbFailure failure, const std::string& file);

}  // namespace tavo
