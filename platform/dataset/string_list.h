// A list of strings with change events.
//
// OnChanging fires before and OnChange after every change of the list;
// inside BeginUpdate/EndUpdate they fire once, at the first change and at
// the end. Text joins the lines with "\n" (each line followed by one);
// setting Text splits at CR, LF or CR LF. IndexOf compares
// case-insensitively (ASCII), as name lists of the platform do.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/persistent.h"

namespace brask::data {

class TStringList : public TPersistent {
 public:
  TStringList() = default;
  std::string ClassName() const override { return "TStringList"; }

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const;  // raises EListError outside the list
  void Put(int index, const std::string& value);
  int Add(const std::string& value);
  void Insert(int index, const std::string& value);
  void Delete(int index);
  void Clear();
  int IndexOf(const std::string& value) const;  // -1 when absent
  const std::vector<std::string>& Lines() const { return lines_; }

  std::string Text() const;
  void SetText(const std::string& text);
  // The lines joined by delimiter, without a trailing one.
  std::string Joined(const std::string& delimiter) const;
  // Sets the list to text split at every occurrence of delimiter.
  void SetDelimitedText(const std::string& text, char delimiter);

  void BeginUpdate();
  void EndUpdate();

  // From another TStringList: copies the lines (one change).
  void Assign(const TPersistent* source) override;

  std::function<void(TStringList*)> OnChanging;
  std::function<void(TStringList*)> OnChange;

 private:
  void Changing();
  void Changed();

  std::vector<std::string> lines_;
  int update_count_ = 0;
  bool changing_sent_ = false;
  bool change_pending_ = false;
};

}  // namespace brask::data
