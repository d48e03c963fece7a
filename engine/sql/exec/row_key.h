// Keys that tell rows apart by their values: what the hash operators
// (grouping, DISTINCT, set operations) match rows by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace brdb {
class TDataCursor;
}

namespace brdb::exec {

// The values of some fields of a row laid out so that two rows get equal
// keys exactly when each field is NULL in both or holds the same value:
// a NULL field is its null flag alone, a text its bytes up to its
// terminator (with their count), any other field its value bytes. Bytes
// after a text's terminator, and the value bytes of a NULL field, never
// count, whatever the row buffer carried there.
class TRowKey {
 public:
  // fields: cursor field numbers (1-based); empty means every field.
  TRowKey(const TDataCursor& cursor, const std::vector<uint16_t>& fields = {});
  // Sets key to the key of row (a record buffer of the cursor's layout).
  void Make(const uint8_t* row, std::string& key) const;

 private:
  struct TPart {
    uint32_t Offset = 0;  // the null flag; the value follows
    uint32_t Size = 0;
    bool Text = false;
  };
  std::vector<TPart> parts_;
};

}  // namespace brdb::exec
