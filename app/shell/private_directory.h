// The session's private directory: where the engine puts a user's
// temporary tables and canned query results. It belongs to one user, so
// it is made with mode 0700 and an existing one is used only when it is a
// real directory of this user that no one else may enter; a link or a
// directory planted by someone else in a shared place (the system's
// temporary folder) is refused rather than followed.
#pragma once

#include <string>

namespace brask::shell {

// With the marker file, "tempdir" in the data folder; otherwise a
// directory of this user in the system's temporary folder ($TMPDIR when
// it is an absolute path, else /tmp): "brask-tempdir-<user id>".
std::string PrivateDirPath(const std::string& dataDir, bool markerPresent);

// Makes path (its parent must exist) or accepts it as it is. False, with
// reason filled, when it could not be made or is refused: not a
// directory, a symbolic link, owned by another user, or open to others.
bool MakePrivateDirectory(const std::string& path, std::string* reason);

}  // namespace brask::shell
