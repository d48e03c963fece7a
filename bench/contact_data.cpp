/*
 * Builds the benchmark inputs by drawing from a SplitMix64 that each generator creates from its
 * own seed argument, so no state is shared and the functions can be called in any order. Rows are
 * put together from fixed word lists and then shuffled, while the pick functions return zero-based
 * numbers rather than row ids. RowDigest goes the other way and reduces a finished row to one
 * number for comparing results.
 */
#include "bench/contact_data.h"

#include <algorithm>
#include <numeric>

namespace brask::bench {
namespace {

constexpr const char* kGiven[] = {
    "Anna",   "Bruno",  "Carla",  "David",   "Elena",  "Felix",   "Greta",  "Hugo",   "Ines",   "Jonas",
    "Klara",  "Lukas",  "Maria",  "Niklas",  "Olga",   "Paul",    "Quentin", "Rosa",  "Simon",  "Tina",
    "Ulrich", "Vera",   "Walter", "Xenia",   "Yannick", "Zoe",    "Amelie", "Bernd",  "Chiara", "Dominik",
    "Emil",   "Frieda", "Georg",  "Hannah",  "Igor",   "Julia",   "Karl",   "Lea",    "Moritz", "Nora"};
constexpr const char* kFamily[] = {
    "Albrecht", "Bauer",   "Conrad",  "Dietrich", "Ebert",   "Fischer", "Graf",    "Hoffmann", "Imhof",
    "Jansen",   "Keller",  "Lorenz",  "Meyer",    "Neumann", "Ott",     "Peters",  "Quandt",   "Richter",
    "Schmidt",  "Thiele",  "Ulbrich", "Vogel",    "Weber",   "Xander",  "Young",   "Zimmer",   "Arnold",
    "Brandt",   "Claussen", "Dorn",   "Engel",    "Frank",   "Gross",   "Hahn",    "Ilg",      "Jung",
    "Krause",   "Lange",   "Mohr",    "Nagel",    "Oswald",  "Pohl",    "Roth",    "Sommer",   "Voigt"};
constexpr const char* kCities[] = {
    "Aachen",  "Berlin",   "Chemnitz", "Dresden",   "Erfurt",  "Frankfurt", "Goettingen", "Hamburg",
    "Ingolstadt", "Jena",  "Kassel",   "Leipzig",   "Mainz",   "Nuernberg", "Oldenburg",  "Potsdam",
    "Regensburg", "Stuttgart", "Trier", "Ulm",      "Vechta",  "Wuerzburg", "Zwickau",    "Bremen",
    "Koeln",   "Muenchen", "Bonn",     "Dortmund",  "Essen",   "Kiel",      "Luebeck",    "Rostock"};
constexpr const char* kDomains[] = {"example.com", "example.org", "example.net", "mail.example.de"};

// N is deduced from the array, so the bound follows the list's length. Adding or removing a word
// therefore changes the data drawn for a given seed.
template <size_t N>
const char* Pick(SplitMix64& rng, const char* const (&list)[N]) {
  return list[rng.Below(N)];
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

// Month must be 1 to 12, as it indexes the table unchecked. For 2000-03-01, the 1999 full years
// give 730119 days, the months before March 59, the leap day 1 and the day 1, together 730180.
int32_t DayNumber(int year, int month, int day) {
  // Days before the year, then before the month, then the day.
  const int y = year - 1;
  int32_t days = y * 365 + y / 4 - y / 100 + y / 400;
  static constexpr int kBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  days += kBefore[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (leap && month > 2) ++days;
  return days + day;
}

std::vector<ContactRow> GenerateContacts(int n, uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<ContactRow> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    ContactRow& r = rows[static_cast<size_t>(i)];
    // Ids are given out before the shuffle, so afterwards a row's position says nothing about its
    // id.
    r.Id = i + 1;
    const std::string given = Pick(rng, kGiven);
    const std::string family = Pick(rng, kFamily);
    r.Name = given + " " + family;
    r.Email = Lower(given) + "." + Lower(family) + "." + std::to_string(r.Id) + "@" + Pick(rng, kDomains);
    r.City = Pick(rng, kCities);
    // Years run from 1940 to 2004. Days stop at 28 so that the date exists in every month.
    r.BirthDay = DayNumber(1940 + static_cast<int>(rng.Below(65)), 1 + static_cast<int>(rng.Below(12)),
                           1 + static_cast<int>(rng.Below(28)));
    r.Active = rng.Below(4) != 0;
  }
  // Insertion order is shuffled so that the primary index is not filled
  // strictly in ascending order.
  for (size_t i = rows.size(); i > 1; --i) std::swap(rows[i - 1], rows[rng.Below(i)]);
  return rows;
}

std::string AlternateName(int32_t id, uint64_t seed) {
  // The multiplier is odd, so different ids start from different states under one seed, and a
  // row's new name does not depend on which rows were renamed before it.
  SplitMix64 rng(seed ^ (static_cast<uint64_t>(id) * 0x2545F4914F6CDD1Dull));
  // No listed family name contains a hyphen, so the result can't equal a generated name.
  return std::string(Pick(rng, kGiven)) + " " + Pick(rng, kFamily) + "-" + Pick(rng, kFamily);
}

std::vector<int> RandomPicks(int count, int n, uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<int> out(static_cast<size_t>(count));
  for (int& v : out) v = static_cast<int>(rng.Below(static_cast<uint64_t>(n)));
  return out;
}

std::vector<int> DistinctPicks(int count, int n, uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<int> all(static_cast<size_t>(n));
  std::iota(all.begin(), all.end(), 0);
  // Each pass fixes position i - 1 with one of the entries 0 to i - 1, itself included. The whole
  // range is shuffled before the cut, so the cost follows n, not count.
  for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rng.Below(i)]);
  all.resize(static_cast<size_t>(std::min(count, n)));
  return all;
}

std::vector<std::string> GenerateBlobs(int count, int minBytes, int maxBytes, uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<std::string> out(static_cast<size_t>(count));
  for (std::string& b : out) {
    // The + 1 makes maxBytes itself reachable and keeps the bound above zero when both limits are
    // equal.
    const int size = minBytes + static_cast<int>(rng.Below(static_cast<uint64_t>(maxBytes - minBytes + 1)));
    b.resize(static_cast<size_t>(size));
    // Words from a small alphabet: like a document, compressible but not trivially.
    for (int i = 0; i < size; i += 8) {
      // One draw supplies eight characters; a 10-byte blob takes two draws and uses only two bytes
      // of the second.
      const uint64_t w = rng.Next();
      for (int k = 0; k < 8 && i + k < size; ++k) {
        const uint8_t c = static_cast<uint8_t>(w >> (k * 8));
        // One byte value in eight becomes a space: 16 does, while 97 gives 97 % 26 = 19, a 't'.
        b[static_cast<size_t>(i + k)] = (c & 7) == 0 ? ' ' : static_cast<char>('a' + c % 26);
      }
    }
  }
  return out;
}

uint64_t RowDigest(const ContactRow& row) {
  uint64_t h = 1469598103934665603ull;
  // The closing 0xFF marks where a field ends, so "ab" followed by "c" hashes differently from "a"
  // followed by "bc".
  auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  mix(&row.Id, sizeof row.Id);
  mix(row.Name.data(), row.Name.size());
  mix(row.Email.data(), row.Email.size());
  mix(row.City.data(), row.City.size());
  mix(&row.BirthDay, sizeof row.BirthDay);
  const uint8_t a = row.Active ? 1 : 0;
  mix(&a, 1);
  return h;
}

}  // namespace brask::bench
