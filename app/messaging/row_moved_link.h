// TRowMovedLink: a data link that calls a function whenever its dataset
// changes or scrolls (a move of the navigator, the rows read again); the
// editing windows' rules reload their edits and working copy from it.
#pragma once

#include <functional>
#include <utility>

#include "platform/dataset/data_link.h"

namespace brask::messaging {

class TRowMovedLink : public data::TDataLink {
 public:
  explicit TRowMovedLink(std::function<void()> moved) : moved_(std::move(moved)) {}

 protected:
  void DataSetChanged() override { moved_(); }
  void DataSetScrolled(int) override { moved_(); }

 private:
  std::function<void()> moved_;
};

}  // namespace brask::messaging
