// A program data folder with the contact-management windows registered
// beside the shell's, rows put in with SQL and read back, and small
// helpers to drive a form's controls as a user does.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <string>
#include <vector>

#include "app/contacts/contact_windows.h"
#include "app/contacts/on_the_fly_company.h"
#include "app/shell/dta_mod.h"
#include "components/brdb_table.h"
#include "tests/app/shell/windows/program_folder_fixture.h"

namespace brask::contacts::testing {

using shell::testing::Focused;
using shell::testing::FocusName;
using shell::testing::Key;
using shell::testing::RunKeys;
using shell::testing::ShowActive;
using shell::testing::Screenshot;

class ContactsTest : public shell::testing::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    OnTheFlyCompany() = {};
    RegisterContactForms(forms_, shell::ProgramState(), Mod(), *modules_->Qry);
  }
  void TearDown() override {
    OnTheFlyCompany() = {};
    ProgramFolderTest::TearDown();
  }

  // Runs sql (statements separated by ";") and lets every table
  // component see the rows.
  void Seed(const std::string& sql) {
    Exec(sql);
    RefreshTables();
  }
  void RefreshTables() {
    for (const char* name : {"Company", "Companyref", "Contact", "Contactref", "Town", "Townref", "Area", "Arearef",
                             "Business", "Businessref", "Festival", "Festivalref", "Salute", "Saluteref", "Source",
                             "Sourceref", "Group", "Groupref", "Groupdet", "Groupdetref", "Confest", "Visit"}) {
      components::TBRDBTable* t = Mod().TableComponent(std::string("tbl") + name);
      if (t != nullptr && t->Active() && t->State() == data::dsBrowse) t->Refresh();
    }
  }
  int Count(const std::string& table, const std::string& where = "") {
    return static_cast<int>(Rows(table, {"record"}, where).size());
  }
  // The named control of the active window.
  template <class T = QWidget>
  T* Control(const char* name) {
    QWidget* window = QApplication::activeModalWidget() ? QApplication::activeModalWidget()
                                                        : QApplication::activeWindow();
    T* w = window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Gives the edit the focus, replaces its text by typing, and leaves it
  // with Tab.
  void TypeInto(QWidget* edit, const std::string& text) {
    Activate(edit->window());
    edit->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    if (Focused() == nullptr) {
      ADD_FAILURE() << "nothing has the focus for " << edit->objectName().toStdString();
      return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(Focused())) line->selectAll();
    if (auto* box = qobject_cast<QComboBox*>(edit); box != nullptr && box->lineEdit() != nullptr)
      box->lineEdit()->selectAll();
    QTest::keyClick(Focused(), Qt::Key_Delete);
    RunKeys(text);
    Tab();
  }
  // Tab as the system delivers it: to a drop-down's completion list while
  // one is open (which closes it and hands the key on), else to the focus.
  static void Tab() {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) {
      Key(Qt::Key_Tab);
      return;
    }
    QWidget* window = Focused() != nullptr ? Focused()->window() : nullptr;
    QTest::keyClick(popup, Qt::Key_Tab);
    QApplication::processEvents();
    if (window != nullptr) Activate(window);
  }
  // The offscreen platform has no window manager to give a window the
  // keyboard back when a modal one over it closes.
  static void Activate(QWidget* window) {
    if (QApplication::activeWindow() == window) return;
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
  }
  void Click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    QApplication::processEvents();
  }
  static std::string Hint(QWidget* w) { return w->toolTip().toStdString(); }
  static bool Bad(QWidget* w) { return w->property("braskBad").toBool(); }
  std::vector<std::string> Boxes() const { return BoxesShown(); }
};

}  // namespace brask::contacts::testing
