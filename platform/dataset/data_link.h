// Data links: the objects through which controls and other datasets
// follow a data source.
//
// TDataLink receives the source's data events and turns them into calls
// of its virtual methods: ActiveChanged (the dataset opened or closed),
// EditingChanged (edit, insert or key editing began or ended),
// RecordChanged (a field, or the whole record when field is nullptr),
// DataSetChanged, DataSetScrolled (the window moved), LayoutChanged,
// UpdateData (write pending values), CheckBrowseMode (the dataset is about
// to leave an edit state) and FocusControl. A link also asks for a window
// of BufferCount records and sees its own ActiveRecord within it.
//
// TDetailDataLink is a link that drives another dataset. TMasterDataLink
// is what a detail dataset uses to follow its master: it resolves
// FieldNames (";"-separated) to the master's fields and calls
// OnMasterChange when the master's record or those fields change, and
// OnMasterDisable when the master closes. TFieldDataLink ties one field of
// the source's dataset to one control.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/data_set.h"

namespace brask::data {

class TDataSource;

class TDataLink : public TObject {
 public:
  TDataLink() = default;
  ~TDataLink() override;
  std::string ClassName() const override { return "TDataLink"; }

  TDataSource* DataSource() const { return data_source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  bool Active() const { return active_; }
  bool Editing() const { return editing_; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool value);
  int BufferCount() const { return buffer_count_; }
  void SetBufferCount(int value);
  // The dataset's active record as an index into this link's window.
  int ActiveRecord() const;
  void SetActiveRecord(int value);
  // Records in this link's window.
  int RecordCount() const;
  // Starts editing through the source (AutoEdit); true when editing.
  bool Edit();
  // Writes pending values (UpdateData), guarded against re-entry.
  void UpdateRecord();
  // Links of controls are told before other links.
  bool VisualControl() const { return visual_control_; }

 protected:
  void SetVisualControl(bool v) { visual_control_ = v; }
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, void* info);
  void UpdateState();
  void UpdateRange();

  TDataSource* data_source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
  bool read_only_ = false;
  bool updating_ = false;
  bool visual_control_ = false;
  int buffer_count_ = 1;
  int first_record_ = 0;
};

class TDetailDataLink : public TDataLink {
 public:
  std::string ClassName() const override { return "TDetailDataLink"; }
  // The dataset this link drives.
  virtual TDataSet* DetailDataSet() const { return nullptr; }
};

class TMasterDataLink : public TDetailDataLink {
 public:
  // dataSet is the detail dataset that follows the master.
  explicit TMasterDataLink(TDataSet* dataSet) : data_set_(dataSet) {}
  std::string ClassName() const override { return "TMasterDataLink"; }
  TDataSet* DetailDataSet() const override { return data_set_; }
  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(const std::string& names);
  // The master's fields named by FieldNames (while active).
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void(TMasterDataLink*)> OnMasterChange;
  std::function<void(TMasterDataLink*)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* data_set_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink() { SetVisualControl(true); }
  std::string ClassName() const override { return "TFieldDataLink"; }
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(const std::string& name);
  TField* Field() const { return field_; }
  bool CanModify() const;
  // The control changed its text: the value will be written on UpdateRecord.
  void Modified() { modified_ = true; }
  bool IsModified() const { return modified_; }
  // The control drops its change and shows the field again.
  void Reset();

  std::function<void(TFieldDataLink*)> OnDataChange;
  std::function<void(TFieldDataLink*)> OnEditingChange;
  std::function<void(TFieldDataLink*)> OnUpdateData;
  std::function<void(TFieldDataLink*)> OnActiveChange;
  std::function<void(TFieldDataLink*)> OnFocusControl;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void FocusControl(TField* field) override;
  void LayoutChanged() override { UpdateField(); }
  void RecordChanged(TField* field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetField(TField* field);
  std::string field_name_;
  TField* field_ = nullptr;
  bool modified_ = false;
  bool field_editing_ = false;
};

}  // namespace brask::data
