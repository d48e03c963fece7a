#include "engine/foundation/like_match.h"

#include <string>
#include <vector>

#include "engine/foundation/os_services.h"
#include "engine/foundation/string_helpers.h"

namespace brdb {
namespace {

std::string_view UpToZero(std::string_view s) {
  size_t z = s.find('\0');
  return z == std::string_view::npos ? s : s.substr(0, z);
}

std::string_view CharAt(std::string_view s, size_t pos) {
  return s.substr(pos, NextCharPosition(s, pos) - pos);
}

std::vector<std::string_view> SplitChars(std::string_view s) {
  std::vector<std::string_view> chars;
  for (size_t pos = 0; pos < s.size();) {
    size_t next = NextCharPosition(s, pos);
    chars.push_back(s.substr(pos, next - pos));
    pos = next;
  }
  return chars;
}

}  // namespace

bool MatchesLike(uint32_t locale, std::string_view text, std::string_view pattern,
                 std::string_view escape) {
  text = UpToZero(text);
  pattern = UpToZero(pattern);
  std::string_view esc = UpToZero(CharAt(escape, 0));

  size_t t = 0, p = 0;
  // The one remembered backtracking point: the last "%" and the text
  // position when it was seen.
  bool haveStar = false;
  size_t starP = 0, starT = 0;
  auto backtrack = [&]() {
    if (!haveStar) return false;
    p = starP;
    t = NextCharPosition(text, starT);
    haveStar = false;
    return true;
  };

  while (true) {
    if (pattern.substr(p) == "%") return true;
    const bool textEnd = t >= text.size();
    const bool patternEnd = p >= pattern.size();
    if (textEnd) {
      if (patternEnd) return true;
      if (backtrack()) continue;
      return false;
    }
    bool literal = false;
    if (!esc.empty() && !patternEnd && CharAt(pattern, p) == esc) {
      p = NextCharPosition(pattern, p);
      literal = true;
    }
    if (!literal && p < pattern.size()) {
      if (pattern[p] == '%') {
        haveStar = true;
        starP = p;
        starT = t;
        ++p;
        continue;
      }
      if (pattern[p] == '_') {
        t = NextCharPosition(text, t);
        ++p;
        continue;
      }
    }
    // The terminator under an escape at the end of the pattern matches no
    // text character.
    if (p < pattern.size() && CompareCharLocale(locale, CharAt(text, t), CharAt(pattern, p)) == 0) {
      t = NextCharPosition(text, t);
      p = NextCharPosition(pattern, p);
      continue;
    }
    if (backtrack()) continue;
    return false;
  }
}

bool MatchesWildcard(std::string_view text, std::string_view pattern, bool sqlMode,
                     bool caseSensitive, std::string_view escape) {
  const std::vector<std::string_view> T = SplitChars(text);
  const std::vector<std::string_view> P = SplitChars(pattern);
  const size_t n = T.size(), m = P.size();
  const std::string_view star = sqlMode ? "%" : "*";
  const bool escActive = CharCount(escape) == 1;

  auto same = [caseSensitive](std::string_view a, std::string_view b) {
    return a == b || (!caseSensitive && CompareShortText(a, b) == 0);
  };

  // The recursive definition looks at (text from i, pattern from j) and
  // either answers at once or ORs the answers of its successor states.
  // Walking the text once and keeping the set of live pattern positions
  // visits each state once, so the work is at most (n + 1) * (m + 1)
  // states instead of exponential backtracking.
  std::vector<char> cur(m + 1, 0), next(m + 1, 0);
  cur[0] = 1;
  for (size_t i = 0; i <= n; ++i) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (size_t j = 0; j <= m; ++j) {
      if (!cur[j]) continue;
      // The remaining pattern is exactly one wildcard.
      if (j + 1 == m && P[j] == star) return true;
      // Text used up: only an empty remaining pattern matches.
      if (i == n) {
        if (j == m) return true;
        continue;
      }
      if (j == m) continue;
      if (escActive && P[j] == escape && j + 1 < m) {
        if (same(P[j + 1], T[i])) next[j + 2] = any = 1;
      } else if (P[j] == star) {
        cur[j + 1] = 1;  // the wildcard matches nothing more: j + 1 is still ahead in this loop
        next[j] = any = 1;
      } else if (sqlMode && P[j] == "_") {
        next[j + 1] = any = 1;
      } else if (same(P[j], T[i])) {
        next[j + 1] = any = 1;
      }
    }
    if (!any) return false;
    cur.swap(next);
  }
  return false;
}

}  // namespace brdb
