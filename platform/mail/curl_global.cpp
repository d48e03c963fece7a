/*
 * Initialises libcurl at most once per process; threads arriving meanwhile wait for it.
 */
#include "platform/mail/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace brask::mail {

void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace brask::mail
