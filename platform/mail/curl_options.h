// What the POP3 probe sets on a libcurl handle: where to go, how to log
// in, TLS and deadlines. Never verbose.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>

namespace brask::mail {

// "smtp://host:port" (an IPv6 address in brackets); "" when the host holds
// anything but letters, digits, ".", "-", "_" and ":" or the port is not
// 1 to 65535, so a server name cannot carry a path, a user or a query.
std::string MailUrl(const std::string& scheme, const std::string& host, int port);

struct MailHandleOptions {
  std::string url;
  const char* protocol = "smtp";  // the only protocol the handle may speak
  std::string user;               // empty: no login
  std::string password;
  std::string ca_file;
  std::chrono::milliseconds timeout{60000};
};

// REQUIRES: error has CURL_ERROR_SIZE bytes and outlives the handle.
void SetMailHandleOptions(CURL* curl, const MailHandleOptions& options, char* error);

// A failed transfer in words for the log: libcurl's message (which never
// holds the password), or ours for a refused upgrade.
std::string CurlErrorText(CURLcode code, const char* error, bool upgrade_refused);

}  // namespace brask::mail
