/*
 * Posts to an http or https server and returns the reply's body, or "" with the reason left in the
 * error text. Both public posts turn their address into a Target and hand it to Perform, which
 * builds the request and, for PostForm, follows redirects. Exchange then sends it on the one kept
 * connection and reads the head and the body. The connection, the line buffer, the request and the
 * error are shared by these steps without a lock, so calls on one client must not overlap.
 */
#include "platform/http/http_client.h"

#include <algorithm>
#include <optional>

#include "platform/net/tcp_connection.h"
#include "platform/os/name_text.h"

namespace brask::http {

namespace {

using net::Deadline;
using net::DeadlineIn;

// Also bounds the chunk-size and trailer lines of a chunked body.
constexpr size_t kMaxHeaderLine = 16384;
// Tested before a line is read, so 200 fields and the closing empty line still pass. Headers and
// trailers are counted separately.
constexpr int kMaxHeaderLines = 200;
constexpr int kMaxRedirects = 10;

bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Works byte by byte: a blank gives "%20" (not "+"), and a UTF-8 "é" gives "%C3%A9". The unsigned
// copy matters, as a negative char shifted right would index before kHex.
std::string Encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ASCII only, so an international host name passes only in its ASCII form. Blanks and line breaks
// are kept out of the Host header here.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_';
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Where a request goes.
struct Target {
  bool https = false;
  std::string host;       // for connecting: no brackets
  int port = 80;
  std::string authority;  // for the Host header: "host", "host:port", "[v6]:port"
  std::string path;       // path and query, starting with "/"

  // Decides whether the kept connection can serve a target. The path and the authority's spelling
  // don't count: "host" and "host:80" match over http. Hosts compare byte by byte, so a difference
  // in case only costs a new connection.
  bool SamePlace(const Target& o) const { return https == o.https && port == o.port && host == o.host; }
  std::string Url() const { return (https ? "https://" : "http://") + authority + path; }
};

// "host", "host:port", "[v6]" or "[v6]:port", nothing else (no user, no
// path, no blanks); fills host, port and authority.
bool ParseAuthority(std::string_view s, bool https, Target& t) {
  // On false, t may be partly filled, so the caller must not use it.
  if (s.empty() || s.size() > 260) return false;
  size_t i = 0;
  if (s[0] == '[') {
    const size_t close = s.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (size_t k = 1; k < close; ++k)
      if (!(IsHostChar(s[k]) || s[k] == ':')) return false;
    t.host = std::string(s.substr(1, close - 1));
    i = close + 1;
  } else {
    while (i < s.size() && IsHostChar(s[i])) ++i;
    if (i == 0) return false;
    t.host = std::string(s.substr(0, i));
  }
  t.https = https;
  t.port = https ? 443 : 80;
  if (i < s.size()) {
    // A colon must be followed by 1 to 5 digits, so "host:" fails and the sum below stays at 99999
    // or less, well inside an int.
    if (s[i] != ':' || i + 1 == s.size() || s.size() - i - 1 > 5) return false;
    int port = 0;
    for (size_t k = i + 1; k < s.size(); ++k) {
      if (s[k] < '0' || s[k] > '9') return false;
      port = port * 10 + (s[k] - '0');
    }
    if (port < 1 || port > 65535) return false;
    t.port = port;
  }
  t.authority = std::string(s);
  return true;
}

// The path and query as they go on the request line: printable ASCII
// only (a blank or a control character would change the request), a
// fragment left off as a browser leaves it, "/" in front when missing.
std::optional<std::string> RequestPath(std::string_view path) {
  // Cut before the check, so characters in the fragment cannot fail the path.
  const size_t hash = path.find('#');
  if (hash != std::string_view::npos) path = path.substr(0, hash);
  for (char c : path)
    if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) return std::nullopt;
  std::string out;
  // "" becomes "/" and "?a=1" becomes "/?a=1".
  if (!path.starts_with('/')) out += '/';
  out += path;
  return out;
}

// An absolute http or https URL.
std::optional<Target> ParseUrl(std::string_view url) {
  Target t;
  bool https;
  if (url.size() >= 7 && brask::os::SameText(url.substr(0, 7), "http://")) {
    https = false;
    url.remove_prefix(7);
  } else if (url.size() >= 8 && brask::os::SameText(url.substr(0, 8), "https://")) {
    https = true;
    url.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  // With none of these characters end is npos, and substr(0, end) takes the whole rest as the
  // authority. A "user@host" fails there, since "@" is no host character.
  const size_t end = url.find_first_of("/?#");
  if (!ParseAuthority(url.substr(0, end), https, t)) return std::nullopt;
  const std::optional<std::string> path = RequestPath(end == std::string_view::npos ? "" : url.substr(end));
  if (!path) return std::nullopt;
  t.path = *path;
  return t;
}

// A redirect's Location seen from the request that got it.
std::optional<Target> Resolve(const Target& base, std::string_view location) {
  location = Trimmed(location);
  if (location.empty()) return std::nullopt;
  // "//host/x" names a new host but keeps the scheme of the request.
  if (location.starts_with("//")) return ParseUrl(std::string(base.https ? "https:" : "http:") + std::string(location));
  const size_t colon = location.find(':');
  const size_t first_special = location.find_first_of("/?#");
  // A colon counts as the end of a scheme only before the first "/", "?" or "#", so "a/b:c" is
  // still a relative path.
  if (colon != std::string_view::npos && (first_special == std::string_view::npos || colon < first_special))
    return ParseUrl(location);  // has a scheme: only http and https pass
  Target t = base;
  std::string path;
  if (location.starts_with('/')) {
    path = std::string(location);
  } else {
    // The query goes first, as it may hold slashes: with base "/a/b?x=1/2" and location "c", dir
    // becomes "/a/b", then "/a/", and the path "/a/c". A location "?p=2" replaces just the query,
    // giving "/a/b?p=2".
    std::string dir = base.path.substr(0, base.path.find_first_of("?"));
    dir = dir.substr(0, dir.rfind('/') + 1);
    path = location.starts_with('?') ? base.path.substr(0, base.path.find('?')) + std::string(location)
                                     : dir + std::string(location);
  }
  const std::optional<std::string> checked = RequestPath(path);
  if (!checked) return std::nullopt;
  t.path = *checked;
  return t;
}

// Gives -1 for an empty text, a non-digit, more than 18 digits or a value above max. Eighteen
// digits stay below 2^63, so the sum cannot overflow a 64-bit long, which this code relies on.
long WholeNumber(std::string_view s, long max) {
  s = Trimmed(s);
  if (s.empty() || s.size() > 18) return -1;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v > max ? -1 : v;
}

}  // namespace

// Names and values are encoded before "&" and "=" are put between them, so those characters inside
// a value arrive as "%26" and "%3D".
std::string FormEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += Encode(name) + "=" + Encode(value);
  }
  return out;
}

struct HttpClient::Impl {
  HttpSettings settings;
  net::TcpConnection line;
  // Meaningful only while line is open; Exchange tests both together.
  Target line_target;  // where the open connection goes
  // The last server PostPath was given, read once for a run of posts.
  std::string last_server;
  // Parsed from last_server; PostPath replaces its path on each call.
  Target server_target;
  std::string text;     // the line being read
  std::string request;  // the request being sent
  long status = 0;
  std::string error;
  int connections = 0;

  // Makes a new deadline at each call, so read_timeout limits a single read or write and not the
  // whole exchange.
  Deadline Wait() const { return DeadlineIn(settings.read_timeout); }

  // Closes the connection because the unread rest of a bad reply would otherwise be taken for the
  // start of the next one. Taking why by value keeps the line's own error text across Close.
  bool Fail(std::string why) {
    error = std::move(why);
    line.Close();
    return false;
  }

  // Connecting and the TLS handshake share one deadline. The connection is counted before the
  // handshake, so a failed handshake counts too.
  bool Open(const Target& t) {
    line.Close();
    const Deadline deadline = Wait();
    if (!line.Connect(t.host, t.port, deadline)) return Fail(line.error());
    ++connections;
    if (t.https && !line.StartTls(t.host, settings.ca_file, deadline)) return Fail(line.error());
    line_target = t;
    return true;
  }

  struct Response {
    long status = 0;
    std::string location;
    std::string body;
  };

  // The status line and headers; 1xx replies are passed over.
  bool ReadHead(Response& r, bool& has_length, size_t& length, bool& chunked, bool& close, bool& got_bytes) {
    for (int interim = 0;; ++interim) {
      if (!line.ReadLine(text, Wait(), kMaxHeaderLine)) return false;
      // From here on Exchange will not send the request again.
      got_bytes = true;
      // "HTTP/1.1 200 OK"
      if (text.size() < 12 || !text.starts_with("HTTP/1.") || text[8] != ' ') return Fail("The reply is not HTTP");
      const long code = WholeNumber(std::string_view(text).substr(9, 3), 999);
      if (code < 100 || (text.size() > 12 && text[12] != ' ')) return Fail("The reply is not HTTP");
      r.status = code;
      close = text[7] == '0';  // HTTP/1.0 closes unless it says otherwise
      // Reset for each head, so that fields of a 1xx reply don't carry over to the final one.
      has_length = false;
      chunked = false;
      r.location.clear();
      for (int n = 0;; ++n) {
        if (n > kMaxHeaderLines) return Fail("The reply's header is too long");
        if (!line.ReadLine(text, Wait(), kMaxHeaderLine)) return false;
        if (text.empty()) break;
        const size_t colon = text.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name = Trimmed(std::string_view(text).substr(0, colon));
        const std::string_view value = Trimmed(std::string_view(text).substr(colon + 1));
        if (brask::os::SameText(name, "Content-Length")) {
          const long v = WholeNumber(value, static_cast<long>(settings.max_reply_bytes));
          // The second reading, with a far higher limit, tells a malformed length from one that is
          // merely too large: with a limit of 1000, "5000" gives -1 first, then 5000, hence "too
          // long".
          if (v < 0) return Fail(WholeNumber(value, 1L << 62) < 0 ? "The reply's length is not valid" : "The reply is too long");
          has_length = true;
          length = static_cast<size_t>(v);
        } else if (brask::os::SameText(name, "Transfer-Encoding")) {
          chunked = value.size() >= 7 && brask::os::SameText(value.substr(value.size() - 7), "chunked");
          if (!chunked) return Fail("The reply's encoding is not supported");
        } else if (brask::os::SameText(name, "Connection")) {
          if (brask::os::SameText(value, "close")) close = true;
          if (brask::os::SameText(value, "keep-alive")) close = false;
        } else if (brask::os::SameText(name, "Location")) {
          r.location = std::string(value);
        }
      }
      // Up to eleven 1xx replies are passed over; the twelfth, with interim at 11, fails.
      if (code >= 200 || interim > 10) return code >= 200 || Fail("The reply is not HTTP");
    }
  }

  bool ReadChunked(std::string& body) {
    for (;;) {
      if (!line.ReadLine(text, Wait(), kMaxHeaderLine)) return false;
      // Drops a chunk extension after ";"; without one, the whole line is the size.
      const std::string_view size_text = Trimmed(std::string_view(text).substr(0, text.find(';')));
      // Eight hex digits keep the size below 2^32.
      if (size_text.empty() || size_text.size() > 8) return Fail("The reply's chunks are not valid");
      size_t size = 0;
      for (char c : size_text) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : Lower(c) >= 'a' && Lower(c) <= 'f' ? Lower(c) - 'a' + 10 : -1;
        if (digit < 0) return Fail("The reply's chunks are not valid");
        // "1A" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + static_cast<size_t>(digit);
      }
      if (size == 0) break;
      // Checked before reading, so the body never grows past the limit.
      if (body.size() + size > settings.max_reply_bytes) return Fail("The reply is too long");
      if (!line.ReadBytes(size, body, Wait())) return false;
      // A chunk's data ends with a line break of its own; anything else there means that size and
      // data disagree.
      if (!line.ReadLine(text, Wait(), 2) || !text.empty()) return Fail("The reply's chunks are not valid");
    }
    // Trailer lines, up to the empty one.
    for (int n = 0;; ++n) {
      // The trailer's content is dropped, but it must be read off, or the next reply on this
      // connection would start in the middle of it.
      if (n > kMaxHeaderLines) return Fail("The reply's header is too long");
      if (!line.ReadLine(text, Wait(), kMaxHeaderLine)) return false;
      if (text.empty()) return true;
    }
  }

  // One request and its reply on the kept connection (made again when the
  // server has closed it). A kept connection that fails before any byte of
  // the reply came is tried once more on a new one, as the server may have
  // closed it just then.
  bool Exchange(const Target& t, Response& r) {
    // The second pass comes only after a reused connection failed and was closed. It opens a new
    // one, so reused is false and there is no third try.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // No look at the kept connection before it is used: a server that
      // has closed it fails the request before any byte of the reply,
      // which is then sent again on a new one.
      const bool reused = line.is_open() && line_target.SamePlace(t);
      if (!reused && !Open(t)) return false;
      bool got_bytes = false;
      bool has_length = false, chunked = false, close = false;
      size_t length = 0;
      r = Response{};
      // An empty error after a failure means that the connection itself failed, and its own text
      // is then used.
      error.clear();
      if (!line.WriteAll(request, Wait()) ||
          !ReadHead(r, has_length, length, chunked, close, got_bytes)) {
        // Must be worked out before Close. Without the peer having closed, the post is not
        // repeated, as the server may already have acted on it.
        const bool retry = reused && !got_bytes && line.peer_closed();
        if (error.empty()) error = line.error();
        line.Close();
        if (retry) continue;
        return false;
      }
      bool ok;
      // These replies carry no body even when a length is given; reading one would wait for bytes
      // that never come.
      if (r.status == 204 || r.status == 304) {
        ok = true;
      } else if (chunked) {
        // Chunked wins over a Content-Length when both are present, as HTTP requires.
        ok = ReadChunked(r.body);
      } else if (has_length) {
        ok = line.ReadBytes(length, r.body, Wait());
      } else {
        // With neither length nor chunks, the body ends where the server closes, so the connection
        // cannot be kept.
        close = true;
        ok = line.ReadToClose(r.body, settings.max_reply_bytes, Wait());
      }
      if (!ok) {
        if (error.empty()) error = line.error();
        line.Close();
        return false;
      }
      if (close) line.Close();
      return true;
    }
    return false;
  }

  // Fills the shared request buffer, which must stay unchanged until Exchange returns, since a
  // retry sends it again. An empty content_type leaves out both the type and the length; a post
  // with an empty body still sends "Content-Length: 0".
  void BuildRequest(std::string_view method, const Target& t, std::string_view content_type,
                    const std::string& body) {
    request.clear();
    request.append(method).append(" ").append(t.path).append(" HTTP/1.1\r\nHost: ").append(t.authority);
    request.append("\r\nUser-Agent: ").append(settings.user_agent).append("\r\nAccept: */*\r\n");
    if (!content_type.empty()) {
      request.append("Content-Type: ").append(content_type);
      request.append("\r\nContent-Length: ").append(std::to_string(body.size())).append("\r\n");
    }
    request.append("\r\n").append(body);
  }

  // Sends and returns the reply's body; "" for every failure.
  std::string Perform(const Target& first, const std::string& body, bool follow) {
    const Target* t = &first;
    Target redirected;
    std::string_view method = "POST";
    bool has_body = true;
    static const std::string kNoBody;
    for (int redirects = 0;; ++redirects) {
      Response r;
      BuildRequest(method, *t, has_body ? "application/x-www-form-urlencoded" : "", has_body ? body : kNoBody);
      if (!Exchange(*t, r)) return "";
      // Set for redirects too, so if a later step fails, the status of the last reply read
      // remains.
      status = r.status;
      const bool redirect = r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
      // A redirect that is not followed, or has no Location, falls through and is reported as its
      // HTTP status.
      if (follow && redirect && !r.location.empty()) {
        // Ten redirects are followed; the eleventh fails.
        if (redirects >= kMaxRedirects) return Failed("Too many redirects");
        std::optional<Target> next = Resolve(*t, r.location);
        if (!next) return Failed("A redirect to an address that is not http or https");
        if (r.status != 307 && r.status != 308) {
          // As browsers do: the form post becomes a plain GET.
          method = "GET";
          has_body = false;
        }
        // Resolve has read *t, which may be redirected itself, so the new target moves in only
        // now.
        redirected = std::move(*next);
        t = &redirected;
        continue;
      }
      if (r.status < 200 || r.status > 299) return Failed("HTTP status " + std::to_string(r.status));
      // A good reply may be empty as well; the caller tells it from a failure by the empty error
      // text.
      return std::move(r.body);
    }
  }

  // Unlike Fail, leaves the connection open: a refused status or redirect comes after its reply
  // was read whole.
  std::string Failed(std::string why) {
    error = std::move(why);
    return "";
  }
};

HttpClient::HttpClient(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
  impl_->settings = std::move(settings);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::PostPath(std::string_view server, std::string_view path_and_query) {
  Impl& m = *impl_;
  m.error.clear();
  m.status = 0;
  // The test for empty sends an empty server name to the parser, which refuses it, instead of
  // letting it match the initial last_server.
  if (server != m.last_server || m.last_server.empty()) {
    // Cleared first, because a failed parse may leave server_target half changed; the next call
    // must then parse again.
    m.last_server.clear();
    if (!ParseAuthority(server, false, m.server_target)) return m.Failed("The gateway's server name is not valid");
    m.last_server = std::string(server);
  }
  std::optional<std::string> path = RequestPath(path_and_query);
  if (!path) return m.Failed("The gateway's address holds blanks or characters that are not allowed");
  m.server_target.path = std::move(*path);
  // The data travels in the query, the body is empty, and a redirect counts as a failure.
  return m.Perform(m.server_target, "", false);
}

std::string HttpClient::PostForm(std::string_view url, const FormFields& fields) {
  Impl& m = *impl_;
  m.error.clear();
  m.status = 0;
  const std::optional<Target> t = ParseUrl(url);
  if (!t) return m.Failed("The address is not a valid http or https address");
  return m.Perform(*t, FormEncode(fields), true);
}

// 0 when the latest post got no complete reply.
long HttpClient::last_status() const { return impl_->status; }
// Refers to the client's own string, which the next post overwrites.
const std::string& HttpClient::last_error() const { return impl_->error; }
int HttpClient::connections_made() const { return impl_->connections; }

}  // namespace brask::http
