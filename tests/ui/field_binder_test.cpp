// Field binders on real tables with real widgets (offscreen): a record
// change loads each kind of widget, the user's change starts the edit and
// is written on update-data (or at once for whole values), a refused value
// keeps the text, a read-only dataset makes every widget read-only.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>

#include "ui/qt_field_editors.h"
#include "tests/ui/ui_fixture.h"

namespace brask::ui::testing {
namespace {

// A recording editor: what the binder asks of its control.
class FakeEditor : public TFieldEditor {
 public:
  std::string shown = "(none)";
  std::string typed;
  bool read_only = false;
  bool at_once = false;
  void LoadFrom(data::TField* field) override { shown = field ? field->AsString() : "(none)"; }
  void StoreTo(data::TField* field) override { field->SetAsString(typed); }
  void SetReadOnly(bool value) override { read_only = value; }
  bool WritesAtOnce() const override { return at_once; }
};

class FieldBinderTest : public UiTest {
 protected:
  TTestTable& People() {
    TTestTable& t = Table("people");
    AddPerson(t, 1, "Ada", 3);
    AddPerson(t, 2, "Bob", 4);
    t.First();
    return t;
  }
};

TEST_F(FieldBinderTest, RulesWithoutAWidget) {
  TTestTable& t = People();
  data::TDataSource& source = Source(t);
  FakeEditor editor;
  TFieldBinder binder(&editor);
  EXPECT_TRUE(editor.read_only);  // no source yet
  binder.SetDataSource(&source);
  binder.SetDataField("Name");
  EXPECT_FALSE(editor.read_only);
  EXPECT_EQ(editor.shown, "Ada");
  t.Next();
  EXPECT_EQ(editor.shown, "Bob");

  // Typing starts the edit; the text reaches the field on update-data.
  editor.typed = "Bobby";
  binder.UserChanged();
  EXPECT_EQ(t.State(), data::dsEdit);
  EXPECT_TRUE(binder.Modified());
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Bob");
  t.Post();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Bobby");
  EXPECT_FALSE(binder.Modified());

  // Without AutoEdit the change is undone instead.
  source.SetAutoEdit(false);
  editor.shown = "typed over";
  binder.UserChanged();
  EXPECT_EQ(t.State(), data::dsBrowse);
  EXPECT_EQ(editor.shown, "Bobby");
  source.SetAutoEdit(true);

  // A field the dataset does not have shows nothing and is read-only.
  EXPECT_THROW(binder.SetDataField("Nope"), std::exception);
  binder.SetDataField("Qty");
  EXPECT_EQ(editor.shown, "4");
  binder.SetReadOnly(true);
  EXPECT_TRUE(editor.read_only);
  binder.UserChanged();
  EXPECT_EQ(t.State(), data::dsBrowse);
}

TEST_F(FieldBinderTest, EveryWidgetKindLoadsEditsAndWritesBack) {
  TTestTable& t = People();
  data::TDataSource& source = Source(t);
  QWidget form;
  auto* name = new QLineEdit(&form);
  auto* notes = new QPlainTextEdit(&form);
  auto* active = new QCheckBox(&form);
  auto* born = new QDateEdit(&form);
  auto* qty = new QSpinBox(&form);
  qty->setRange(0, 1000);
  auto* town = new QComboBox(&form);
  town->addItems({"1", "2", "3"});
  auto bind = [&](TQtFieldEditor* e, const char* field) {
    e->Binder().SetDataSource(&source);
    e->Binder().SetDataField(field);
  };
  bind(new TLineEditBinder(name), "Name");
  bind(new TPlainTextEditBinder(notes), "Notes");
  bind(new TCheckBoxBinder(active), "Active");
  bind(new TDateEditBinder(born), "Born");
  bind(new TSpinBoxBinder(qty), "Qty");
  bind(new TComboBoxBinder(town), "Town");
  form.show();

  EXPECT_EQ(name->text(), "Ada");
  EXPECT_EQ(name->maxLength(), 20);
  EXPECT_EQ(qty->value(), 3);
  EXPECT_FALSE(active->isChecked());
  EXPECT_EQ(born->text().trimmed(), "");  // null date
  EXPECT_EQ(town->currentIndex(), -1);

  // Typing into the line edit starts the edit; leaving it writes the field.
  name->setFocus();
  name->selectAll();
  QTest::keyClicks(name, "Ann");
  EXPECT_EQ(t.State(), data::dsEdit);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Ada");
  emit name->editingFinished();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Ann");

  // Whole values go in at once.
  QTest::mouseClick(active, Qt::LeftButton);
  EXPECT_TRUE(t.FieldByName("Active")->AsBoolean());
  qty->setValue(42);
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 42);
  born->setDate(QDate(1990, 5, 17));
  EXPECT_EQ(t.FieldByName("Born")->AsString(), "17/05/1990");
  town->setCurrentIndex(1);
  emit town->activated(1);
  EXPECT_EQ(t.FieldByName("Town")->AsInteger(), 2);
  notes->setPlainText("a memo\nof two lines");
  t.Post();  // update-data writes the memo
  EXPECT_EQ(t.FieldByName("Notes")->AsString(), "a memo\nof two lines");

  // A record change loads every widget; back again shows the stored values.
  t.Next();
  EXPECT_EQ(name->text(), "Bob");
  EXPECT_EQ(notes->toPlainText(), "");
  EXPECT_EQ(qty->value(), 4);
  EXPECT_EQ(town->currentIndex(), -1);
  t.Prior();
  EXPECT_EQ(name->text(), "Ann");
  EXPECT_TRUE(active->isChecked());
  EXPECT_EQ(born->date(), QDate(1990, 5, 17));
  EXPECT_EQ(town->currentText(), "2");

  // Cancel brings the stored value back into the widget.
  QTest::keyClicks(name, "xyz");
  emit name->editingFinished();
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "Annxyz");
  t.Cancel();
  EXPECT_EQ(name->text(), "Ann");

  // Emptying the spin box and a date edit's blank write null.
  qty->clear();
  emit qty->editingFinished();
  EXPECT_TRUE(t.FieldByName("Qty")->IsNull());
  born->setDate(born->minimumDate());
  EXPECT_TRUE(t.FieldByName("Born")->IsNull());
  t.Post();
  EXPECT_TRUE(errors_.empty());
}

TEST_F(FieldBinderTest, RefusedValueKeepsTheTextAndReportsOnce) {
  TTestTable& t = People();
  QLineEdit qty;
  auto* b = new TLineEditBinder(&qty);
  b->Binder().SetDataSource(&Source(t));
  b->Binder().SetDataField("Qty");
  qty.show();
  qty.setFocus();
  QTest::keyClicks(&qty, "x");
  emit qty.editingFinished();  // "3x" is no integer
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(qty.text(), "3x");
  EXPECT_EQ(t.State(), data::dsEdit);
  EXPECT_TRUE(b->Binder().Modified());
  // Post tries again and fails the same way; the user mends the text.
  EXPECT_THROW(t.Post(), std::exception);
  qty.setText("37");
  emit qty.editingFinished();
  t.Post();
  EXPECT_EQ(t.FieldByName("Qty")->AsInteger(), 37);
}

TEST_F(FieldBinderTest, ReadOnlyDataSetMakesEveryWidgetReadOnly) {
  TTestTable& t = Table("people");
  AddPerson(t, 1, "Ada", 3);
  t.Close();
  t.read_only = true;
  t.Open();
  data::TDataSource& source = Source(t);
  QLineEdit name;
  QPlainTextEdit notes;
  QCheckBox active;
  QDateEdit born;
  QSpinBox qty;
  QComboBox town;
  std::vector<TQtFieldEditor*> binders{new TLineEditBinder(&name), new TPlainTextEditBinder(&notes),
                                       new TCheckBoxBinder(&active), new TDateEditBinder(&born),
                                       new TSpinBoxBinder(&qty),      new TComboBoxBinder(&town)};
  const char* fields[] = {"Name", "Notes", "Active", "Born", "Qty", "Town"};
  for (size_t i = 0; i < binders.size(); ++i) {
    binders[i]->Binder().SetDataSource(&source);
    binders[i]->Binder().SetDataField(fields[i]);
    EXPECT_TRUE(binders[i]->Binder().EffectiveReadOnly()) << fields[i];
  }
  EXPECT_TRUE(name.isReadOnly());
  EXPECT_TRUE(notes.isReadOnly());
  EXPECT_TRUE(active.testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_TRUE(born.isReadOnly());
  EXPECT_TRUE(qty.isReadOnly());
  EXPECT_FALSE(town.isEnabled());
  EXPECT_EQ(name.text(), "Ada");
  // A change that slips through (set by code) is undone, not written.
  qty.setValue(50);
  EXPECT_EQ(t.State(), data::dsBrowse);
  EXPECT_EQ(qty.value(), 3);

  // Closing the dataset empties the widgets and keeps them read-only.
  t.Close();
  EXPECT_EQ(name.text(), "");
  EXPECT_TRUE(name.isReadOnly());
}

}  // namespace
}  // namespace brask::ui::testing
