/*
 * Sorts SQLite result codes and caught exceptions into the few failures that recur on every later
 * write. Each failure gets a catalogue key and an English sentence. A caller classifies an
 * exception with lasting_failure, then reports it through the key or the English text. None gives
 * empty strings from both.
 */
#include "support/db_failure.h"

#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

namespace tavo {

DbFailure lasting_failure_of_code(int sqlite_code) {
  // Masking with 0xff keeps the primary code, so an extended code such as SQLITE_IOERR_WRITE maps
  // like SQLITE_IOERR. Codes not listed, such as SQLITE_CONSTRAINT, count as a problem of one
  // record and give None.
  switch (sqlite_code & 0xff) {
    case SQLITE_FULL: return DbFailure::DiskFull;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: return DbFailure::DiskError;
    case SQLITE_READONLY:
    case SQLITE_PERM: return DbFailure::ReadOnly;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return DbFailure::Damaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return DbFailure::Busy;
    default: return DbFailure::None;
  }
}

DbFailure lasting_failure(const std::exception& e) {
  const auto* db_error = dynamic_cast<const SQLite::Exception*>(&e);
  if (db_error == nullptr) return DbFailure::None;
  // The extended code comes from the connection and may belong to a later call; the code the
  // exception was raised with is the one that failed.
  const DbFailure own = lasting_failure_of_code(db_error->getErrorCode());
  // Example: an exception raised with SQLITE_FULL gives DiskFull whatever the connection's
  // extended code now says. The extended code is tried only when the exception's own code maps to
  // None.
  return own != DbFailure::None ? own : lasting_failure_of_code(db_error->getExtendedErrorCode());
}

std::string failure_message_key(DbFailure failure) {
  switch (failure) {
    case DbFailure::DiskFull: return "db_failure_disk_full";
    case DbFailure::DiskError: return "db_failure_disk_error";
    case DbFailure::ReadOnly: return "db_failure_read_only";
    case DbFailure::Damaged: return "db_failure_damaged";
    case DbFailure::Busy: return "db_failure_busy";
    case DbFailure::None: break;
  }
  return {};
}

std::string failure_text_en(DbFailure failure, const std::string& file) {
  switch (failure) {
    case DbFailure::DiskFull: return "the disk that holds " + file + " is full; free some space and try again";
    case DbFailure::DiskError:
      return file + " could not be written (a disk error); check the disk and try again";
    case DbFailure::ReadOnly:
      return file + " cannot be changed: the file or its folder is read-only; make it writable and try again";
    case DbFailure::Damaged:
      return file + " is damaged; restore a backup or import the games again into a new file";
    case DbFailure::Busy: return file + " is in use by another program; close it and try again";
    case DbFailure::None: break;
  }
  return {};
}

}  // namespace tavo
