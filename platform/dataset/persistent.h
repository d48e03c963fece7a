// The roots of the data platform's object model.
//
// TObject gives every platform object a virtual destructor and a class
// name (used by messages such as the assignment error). TPersistent adds
// Assign: a class copies what it knows in Assign and otherwise lets the
// source try AssignTo; when neither knows the pair the assignment error
// "Cannot assign a <source> to a <destination>" is raised.
#pragma once

#include <string>

namespace brask::data {

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
  virtual std::string ClassName() const { return "TObject"; }
};

class TPersistent : public TObject {
 public:
  std::string ClassName() const override { return "TPersistent"; }
  // Copies source into this object. The base asks source->AssignTo(this),
  // and a nullptr source raises the assignment error with "nil".
  virtual void Assign(const TPersistent* source);

 protected:
  // Copies this object into dest; the base raises the assignment error.
  virtual void AssignTo(TPersistent* dest) const;
  [[noreturn]] void AssignError(const TPersistent* source) const;
};

}  // namespace brask::data
