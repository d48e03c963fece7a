/*
 * Holds the one shared pair, created on first use.
 */
#include "app/contacts/on_the_fly_company.h"

namespace brask::contacts {

TOnTheFlyCompany& OnTheFlyCompany() {
  static TOnTheFlyCompany pair;
  return pair;
}

}  // namespace brask::contacts
