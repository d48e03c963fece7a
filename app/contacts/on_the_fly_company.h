// The pair by which the contact form asks the company form for a company
// typed into quick entry: while Adding is set, the company form starts its
// new row with Name and closes after one Save. Only these two forms use
// it; the contact form sets it around the company form and clears it
// afterwards.
#pragma once

#include <string>

namespace brask::contacts {

struct TOnTheFlyCompany {
  bool Adding = false;
  std::string Name;
};

// The program's pair (one per process, GUI thread only).
TOnTheFlyCompany& OnTheFlyCompany();

}  // namespace brask::contacts
