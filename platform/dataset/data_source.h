// TDataSource: the connector between one dataset and the data links that
// show or follow it (controls, detail datasets, field links).
//
// It mirrors its dataset's state (inactive while disabled or without a
// dataset) and passes the dataset's data events to its links: links of
// visual controls first, then the others (master and detail links), each
// group in the order the links were added. OnStateChange follows each
// change of State; OnDataChange follows field, record, dataset, scroll and
// layout changes (with the changed field, or nullptr); OnUpdateData
// follows the request to write pending control values into the record.
#pragma once

#include <functional>
#include <vector>

#include "platform/dataset/component.h"
#include "platform/dataset/data_set.h"

namespace brask::data {

class TDataLink;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;
  std::string ClassName() const override { return "TDataSource"; }

  TDataSet* DataSet() const { return data_set_; }
  // Raises "Circular datalinks are not allowed" when dataSet already
  // takes its values from this source, directly or through masters.
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool value) { auto_edit_ = value; }
  TDataSetState State() const { return state_; }
  // Puts the dataset into edit state when AutoEdit allows and it browses.
  void Edit();
  // True when dataSet shows this source's data (walks the master chain).
  bool IsLinkedTo(TDataSet* dataSet) const;
  int LinkCount() const { return static_cast<int>(links_.size()); }

  std::function<void(TDataSource*)> OnStateChange;
  std::function<void(TDataSource*, TField*)> OnDataChange;
  std::function<void(TDataSource*)> OnUpdateData;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void DataEvent(TDataEvent event, void* info);
  void UpdateState();
  void SetState(TDataSetState value);
  void NotifyLinks(TDataEvent event, void* info);

  TDataSet* data_set_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  TDataSetState state_ = dsInactive;
  std::vector<TDataLink*> links_;
};

}  // namespace brask::data
