// The program's help: a folder of HTML pages ("help" in the program's
// folder) with a map from help context numbers to pages
// ("contexts.map"), shown by the desktop's browser.
//
// TUseHTMLHelp turns the windows' help requests into pages:
//   context (1) or context pop-up (8)  -> the page mapped to the context
//                                         (the default topic when the map
//                                         has none)
//   keyword (257)                      -> the index page, at the keyword
//   quit (2)                           -> close the help windows
//   anything else (contents, 15, ...)  -> the default topic
// and always answers that it handled the request. Pages open through
// TDesktop (the Qt desktop services; a recording fake in tests); the
// desktop's browser is not ours to close, so "close" reaches the desktop,
// whose real implementation does nothing with it.
//
// contexts.map: one "<context> = <page>" per line, "#" comments and blank
// lines skipped. A page must be a relative path inside the help folder
// (letters, digits, "-", "_", "." and "/", no ".." and no leading "/");
// lines that are not of this form, numbers out of range, and everything
// beyond the first 1 MiB or past 100 000 entries are left out, so a
// damaged map can neither open a file outside the folder nor exhaust
// memory.
//
// A folder on a network file system (NFS, SMB/CIFS, a FUSE mount) is
// copied first into a directory of this user alone (mode 0700, refused
// when someone else owns it or it is a link), file by file when missing
// or when its modification time differs from the original's, and the
// pages open from there; when the copy fails, from the original.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brask::shell {

constexpr int kHelpContext = 1;
constexpr int kHelpQuit = 2;
constexpr int kHelpContextPopup = 8;
constexpr int kHelpContents = 15;
constexpr int kHelpKey = 257;

// The desktop as the help sees it.
class TDesktop {
 public:
  virtual ~TDesktop() = default;
  // Opens url in the desktop's browser; false when it could not.
  virtual bool OpenUrl(const std::string& url) = 0;
  // Closes the help windows the program opened.
  virtual void CloseHelp() = 0;
};

// Records "open <url>" and "close".
class TRecordingDesktop : public TDesktop {
 public:
  bool OpenUrl(const std::string& url) override {
    Calls.push_back("open " + url);
    return true;
  }
  void CloseHelp() override { Calls.push_back("close"); }
  std::vector<std::string> Calls;
};

// The help folder's pages and map file.
inline constexpr char kHelpFolderName[] = "help";
inline constexpr char kHelpMapName[] = "contexts.map";
inline constexpr char kHelpDefaultTopic[] = "index.html";
inline constexpr char kHelpIndexPage[] = "keywords.html";

std::map<int64_t, std::string> ParseHelpContextMap(const std::string& text);
// "file://" and the absolute path, every byte outside letters, digits
// and "-._~/" percent-encoded.
std::string FileUrl(const std::string& absolutePath);

class TUseHTMLHelp {
 public:
  // desktop may be nullptr (requests are then answered and dropped); it
  // must outlive this object or be replaced.
  explicit TUseHTMLHelp(TDesktop* desktop = nullptr) : desktop_(desktop) {}
  void SetDesktop(TDesktop* desktop) { desktop_ = desktop; }

  // The folder whose pages open (absolute); reads its map (a missing or
  // unreadable map leaves every context on the default topic).
  void SetHelpFolder(const std::string& folder);
  const std::string& HelpFolder() const { return folder_; }
  const std::map<int64_t, std::string>& ContextMap() const { return map_; }

  // The platform's help request (see above); data is the context number,
  // keyword the keyword of a keyword request. Always true.
  bool OnHelpHandler(int command, int64_t data, const std::string& keyword = {});

  // The URL a request opens; empty for "close".
  std::string RequestUrl(int command, int64_t data, const std::string& keyword) const;

 private:
  TDesktop* desktop_;
  std::string folder_;
  std::map<int64_t, std::string> map_;
};

// The program's one instance.
TUseHTMLHelp& ProgramHelp();

// Whether path lies on a network file system.
bool IsNetworkFileSystem(const std::string& path);
// The per-user directory help copies go into: "$TMPDIR/brask-help-<uid>"
// ($TMPDIR when absolute, else /tmp).
std::string HelpCopyDirectory();
// Copies the files of folder (with its sub-folders) into copyDirectory
// (made as a private directory), each one whose copy is missing or whose
// modification time differs; the copies take the originals' times.
// Answers copyDirectory, or folder when anything failed (reason filled).
std::string CopyHelpFolder(const std::string& folder, const std::string& copyDirectory, std::string* reason = nullptr);
// folder itself unless it lies on a network file system, else its copy
// in HelpCopyDirectory() (folder when the copy fails).
std::string LocalHelpFolder(const std::string& folder);

}  // namespace brask::shell
