/*
 * Checks a typed source folder and finds files in it without regard to letter case.
 * CheckTableLocation uses the other two functions and returns either a message or the canonical
 * path.
 */
#include "app/messaging/import_location.h"

#include <filesystem>

#include "platform/os/env.h"

namespace brask::messaging {

namespace fs = std::filesystem;

bool IsQuotablePath(const std::string& text) {
  // The bytes are read as unsigned so that UTF-8 bytes above 127 do not become negative and fail
  // the test for values below 32.
  for (unsigned char c : text)
    if (c == '"' || c < 32 || c == 127) return false;
  return true;
}

std::string FindFileInFolder(const std::string& directory, const std::string& name) {
  os::Env* env = os::Env::Default();
  std::vector<std::string> names;
  // The mask is the name itself: listing matches without regard to case.
  if (!env->ListFiles(directory, name, &names) || names.empty()) return {};
  // An exact match wins, otherwise the lowest name in byte order, so the result does not depend on
  // the listing order: "Traxel.dat" comes before "traxel.dat".
  std::string best = names.front();
  for (const std::string& n : names)
    if (n == name || (best != name && n < best)) best = n;
  return best;
}

TLocationCheck CheckTableLocation(const std::string& location, const std::string& dataDir, const std::string& keyFile) {
  TLocationCheck check;
  if (location.empty()) {
    check.Message = kDirectoryBlankMessage;
    return check;
  }
  if (!IsQuotablePath(location)) {
    check.Message = kLocationNotValidMessage;
    return check;
  }
  std::error_code ec;
  // Links and ".." are resolved, so another spelling of the data folder is recognised below. The
  // result is tested again because a link may lead to a name with a quote.
  const fs::path canonical = fs::weakly_canonical(fs::path(location), ec);
  if (ec || !IsQuotablePath(canonical.string())) {
    check.Message = kLocationNotValidMessage;
    return check;
  }
  const fs::path target = fs::weakly_canonical(fs::path(dataDir), ec);
  if (!ec && canonical == target) {
    check.Message = kSameAsTargetMessage;
    return check;
  }
  if (!fs::is_directory(canonical, ec) || FindFileInFolder(canonical.string(), keyFile).empty()) {
    check.Message = "Import file " + keyFile + " not found";
    return check;
  }
  check.Canonical = canonical.string();
  while (check.Canonical.size() > 1 && check.Canonical.back() == '/') check.Canonical.pop_back();
  return check;
}

}  // namespace brask::messaging
