/*
 * Holds the message table of the engine's error codes and finds entries by binary search. An entry
 * pairs a message with the letters that tell the formatter which context value fills each
 * placeholder, so the two must be changed together. The search relies on ascending codes: an entry
 * placed out of order could make itself or its neighbours impossible to find.
 */
#include "engine/foundation/engine_error_codes.h"

#include <algorithm>
#include <iterator>

namespace brdb {
namespace {

// Sorted by code.
const TErrorCodeInfo kErrorCodes[] = {
    {BRDB_NONE, "BRDB_NONE", nullptr, ""},
    {BRDB_BOF, "BRDB_BOF", "Beginning of table '%s' unexpectedly encountered", "T"},
    {BRDB_EOF, "BRDB_EOF", "End of table '%s' unexpectedly encountered", "T"},
    {BRDB_KEYORRECDELETED, "BRDB_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table '%s'", "T"},
    {BRDB_NOCURRREC, "BRDB_NOCURRREC", "No current record in the table '%s'", "T"},
    {BRDB_RECNOTFOUND, "BRDB_RECNOTFOUND", "Record not found in the table '%s'", "T"},
    {BRDB_ENDOFBLOB, "BRDB_ENDOFBLOB", "End of BLOB field in the table '%s' reached prematurely", "T"},
    {BRDB_INVALIDFILTER, "BRDB_INVALIDFILTER", "Filter error for the table '%s' - %s at line %u, column %u", "TMLC"},
    {BRDB_OSENOENT, "BRDB_OSENOENT", "Table or backup file '%s' does not exist", "T"},
    {BRDB_OSEMFILE, "BRDB_OSEMFILE", "Too many operating system files open while attempting to open the table '%s'", "T"},
    {BRDB_OSEACCES, "BRDB_OSEACCES", "Access denied to table or backup file '%s'", "T"},
    {BRDB_OSEBADF, "BRDB_OSEBADF", "Invalid operating system file handle for the table '%s'", "T"},
    {BRDB_OSENOMEM, "BRDB_OSENOMEM", "There is insufficient operating system memory available for the current operation", ""},
    {BRDB_OSENODEV, "BRDB_OSENODEV", "Access denied to logical operating system device for the table '%s'", "T"},
    {BRDB_OSENOTSAM, "BRDB_OSENOTSAM", "The table or backup file '%s' has been moved", "T"},
    {BRDB_OSUNKNOWN, "BRDB_OSUNKNOWN", "An unknown operating system error %u occurred with the table or backup file '%s'", "OT"},
    {BRDB_IMPORTERROR, "BRDB_IMPORTERROR", "An error occurred during the import into the table '%s' - %s", "TM"},
    {BRDB_SQLPARSE, "BRDB_SQLPARSE", "SQL parsing error - %s at line %u, column %u", "MLC"},
    {BRDB_COMPRESS, "BRDB_COMPRESS", "Error compressing data", ""},
    {BRDB_UNCOMPRESS, "BRDB_UNCOMPRESS", "Error uncompressing data", ""},
};

}  // namespace

const TErrorCodeInfo* FindErrorCodeInfo(uint16_t code) {
  // Stops at the first entry whose code is not below the one sought, which may be a different
  // code: 8707 lands on 8708.
  auto it = std::lower_bound(std::begin(kErrorCodes), std::end(kErrorCodes), code,
                             [](const TErrorCodeInfo& e, uint16_t c) { return e.Code < c; });
  // The end test must come first, since a code above 15002 leaves no entry to dereference. Code 0
  // is found, but its entry has a null message, which callers have to check.
  if (it == std::end(kErrorCodes) || it->Code != code) return nullptr;
  // Points into the constant table, so it stays valid for the whole run and must not be freed.
  return &*it;
}

}  // namespace brdb
