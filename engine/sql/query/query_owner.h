// What a query needs of the statement that owns it, as a small interface
// so that the query model sits below the statement object.
#pragma once

#include <string>

namespace brdb {

class IQueryOwner {
 public:
  virtual ~IQueryOwner() = default;
  // The database of a table named without a directory: "Memory" for the
  // in-memory database, else the database's directory.
  virtual std::string DefaultDatabaseName() const = 0;
  // The data-file extension (with its "."), dropped from table names
  // written as file paths.
  virtual std::string DataFileExtension() const = 0;
};

}  // namespace brdb
