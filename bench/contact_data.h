// Deterministic test data for the engine benchmarks: contact-like rows
// (integer key, three strings, a date, a boolean; 200 bytes as an engine
// record), the random orders the workloads visit them in, and BLOB
// payloads. Everything comes from one seed through our own generator, so
// both engines see exactly the same data on every machine and library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace brask::bench {

// splitmix64: small, fast, and identical everywhere (unlike the standard
// library's distributions).
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, bound) (bound > 0); the tiny modulo bias does not matter here.
  uint64_t Below(uint64_t bound) { return Next() % bound; }

 private:
  uint64_t state_;
};

// Declared sizes of the string columns (bytes); the values generated stay
// well inside them.
inline constexpr int kNameSize = 50;
inline constexpr int kEmailSize = 60;
inline constexpr int kCitySize = 40;

struct ContactRow {
  int32_t Id = 0;        // primary key, 1..n
  std::string Name;      // "Given Family", not unique (secondary index)
  std::string Email;     // unique (secondary index, the string lookups)
  std::string City;
  int32_t BirthDay = 0;  // day number, 1 = 0001-01-01
  bool Active = false;

  bool operator==(const ContactRow&) const = default;
};

// n rows with ids 1..n in a shuffled insertion order.
std::vector<ContactRow> GenerateContacts(int n, uint64_t seed);
// A different name for row id (the modify workload's new values).
std::string AlternateName(int32_t id, uint64_t seed);
// count values picked from [0, n) with repetition.
std::vector<int> RandomPicks(int count, int n, uint64_t seed);
// count distinct values from [0, n) (count <= n), in random order.
std::vector<int> DistinctPicks(int count, int n, uint64_t seed);
// count BLOB payloads of minBytes..maxBytes bytes: text-like, partly
// compressible content.
std::vector<std::string> GenerateBlobs(int count, int minBytes, int maxBytes, uint64_t seed);

// Day number (1 = 0001-01-01) of a proleptic Gregorian date.
int32_t DayNumber(int year, int month, int day);

// Order-independent digest of rows (a sum of per-row hashes), so that the
// two engines' answers can be compared.
uint64_t RowDigest(const ContactRow& row);

}  // namespace brask::bench
