// The SMS send job's rules on a real data folder, without a display,
// against the in-process fake gateway: the per-contact protocol with its
// log and replies, the balance and cost checks as a table, the refusals
// before any request, the login-then-send protocol's batches (and a
// personalised message, a refused batch, Stop between batches), and what
// never reaches the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/messaging/sms_send_work.h"
#include "platform/sms/password_digest.h"
#include "support/net/fake_http_server.h"
#include "tests/app/messaging/send_job_fixture.h"

namespace brask::messaging {
namespace {

using brask::testing::FakeHttpServer;
using brask::testing::HttpRequest;
using brask::testing::HttpResponse;
using testing::PlainContacts;
using testing::Strings;

// A form body or query read back: name -> value, percent escapes decoded.
std::map<std::string, std::string> Decoded(const std::string& text) {
  // Undoes form encoding: "%26" becomes "&" and a raw "+" a blank, while "%2B" stays a plus. An
  // escape needs two characters after the "%", so one cut short at the end is kept as it stands.
  // std::stoi throws when no hex digit follows.
  auto decode = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i] == '+' ? ' ' : s[i];
      }
    }
    return out;
  };
  // Splits at "&" and the first "=" before decoding, so an escaped "&" or "=" inside a value
  // cannot break it up. For a repeated name the last value wins.
  std::map<std::string, std::string> out;
  size_t from = 0;
  // The <= lets the last item through: there amp becomes text.size() and from ends one past it,
  // which stops the loop. Empty text gives one empty item, which is skipped.
  while (from <= text.size()) {
    size_t amp = text.find('&', from);
    if (amp == std::string::npos) amp = text.size();
    const std::string item = text.substr(from, amp - from);
    const size_t eq = item.find('=');
    if (!item.empty()) out[decode(item.substr(0, eq))] = eq == std::string::npos ? "" : decode(item.substr(eq + 1));
    from = amp + 1;
  }
  return out;
}

// The query is returned still escaped, so that Decoded can split it first.
std::string Query(const HttpRequest& r) {
  const size_t q = r.target.find('?');
  return q == std::string::npos ? "" : r.target.substr(q + 1);
}

TEST(SmsJobTexts, SummaryLengthAndCost) {
  EXPECT_EQ(SmsSummary(0), "0 SMS messages sent");
  EXPECT_EQ(SmsSummary(1), "1 SMS message sent");
  EXPECT_EQ(SmsSummary(3), "3 SMS messages sent");
  EXPECT_EQ(SmsLength(std::string(160, 'x')), 160u);
  // Seven bytes but a length of 6: the two-byte UTF-8 letter counts once, CR and LF count one
  // each.
  EXPECT_EQ(SmsLength("caf\xC3\xA9\r\n"), 6u);
  EXPECT_DOUBLE_EQ(SmsCost(3, 0.15), 0.45);
  // 0.125 is exact in binary, so this is a true half and not one blurred by the floating-point
  // form.
  EXPECT_DOUBLE_EQ(SmsCost(1, 0.125), 0.13);  // half away from zero
  EXPECT_DOUBLE_EQ(SmsCost(0, 0.15), 0.0);
}

// Points a gateway row at the test's own server. SetGateway also makes that row the preferred one,
// and the row stores the port, so the tests start the server first and build the job after these
// calls.
class SmsJob : public testing::SendJobTest {
 protected:
  // The ZNAPS gateway (record 1) at the fake gateway, with a password
  // that no log may show.
  void UseZnaps(const FakeHttpServer& gateway, double cost = 0.15) {
    // This row takes host and port without a scheme, unlike the full addresses of record 3. The
    // "&" in the password would split the query if it were sent unescaped.
    SetGateway(1, {{"smsserver", "127.0.0.1:" + std::to_string(gateway.port())},
                   {"smsuserid", "shop"},
                   {"smsuserpass", "s3cret&pw"},
                   {"smsalias", ""},
                   {"costpersms", cost}});
  }
  // The login-then-send gateway (record 3) at the fake gateway.
  void UseInfoblast(const FakeHttpServer& gateway) {
    const std::string base = "http://127.0.0.1:" + std::to_string(gateway.port());
    SetGateway(3, {{"smsuserid", "shop"},
                   {"smsuserpass", "s3cret&pw"},
                   {"loginurl", base + "/login"},
                   {"sendsmsurl", base + "/send"}});
  }
  // Looks for the password, an address and the gateway's script name in the stored log.
  // StoredSmsLog reads the first row of the sms table, so the test must have stored its message
  // and run the job before.
  void ExpectNoSecretLogged() {
    for (const std::string& line : StoredSmsLog()) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
      EXPECT_EQ(line.find("http"), std::string::npos) << line;
      EXPECT_EQ(line.find("smsc"), std::string::npos) << line;
    }
  }
};

TEST_F(SmsJob, PerContactThroughZnaps) {
  // Five selected contacts: the second's number has a dash and a blank,
  // the third takes no SMS, the gateway refuses the fourth.
  std::vector<testing::TContactSpec> contacts = PlainContacts(5);
  // The log shows this number as "012345 6789": the dash is dropped, the blank stays, and the
  // blank makes it invalid.
  contacts[1].Phone = "012-345 6789";
  contacts[2].ProcSms = false;
  AddContacts(contacts);
  FakeHttpServer gateway;
  gateway.Answer("/appserv/smsc_credit.php", "200,1234.50");
  gateway.Handle("/appserv/smsc.php", [](const HttpRequest& r) {
    // The job sends the number with a 6 in front, so 0121000004 arrives as 60121000004.
    const std::string number = Decoded(Query(r))["phoneno"];
    // The reply is number, transaction and result: "60121000004,78,500" is logged as TranID 78,
    // Not OK, while a result of 200 is logged as OK.
    return HttpResponse{200, number + (number == "60121000004" ? ",78,500" : ",77,200"), "text/plain", ""};
  });
  ASSERT_TRUE(gateway.Start());
  UseZnaps(gateway);
  // The outer blanks must be trimmed before sending; the "%" and "&" inside must survive the trip
  // through the query.
  AddSms("Sale", "  Sale: 20% off & more  ");
  auto job = Job(kSendSmsTag);
  EXPECT_EQ(job->Caption(), "Send SMS");
  EXPECT_EQ(job->GroupCaption(), "Sending SMS To Z-Naps Mobile Sdn Bhd");
  EXPECT_EQ(job->Notice(), "Ensure that you are connected to the Internet before sending SMS!");
  Run(*job);

  EXPECT_EQ(WithoutTimes(StoredSmsLog()),
            (Strings{"Connecting to SMS gateway...", "Current Balance: 1,234.50", "Building SMS messages...",
                     "Sending SMS to Contact 001 (60121000001) ... TranID: 77, Result: OK",
                     "Handphone # 012345 6789 for Contact 002 not valid",
                     "Skipping Contact 003 - does not receive SMS",
                     "Sending SMS to Contact 004 (60121000004) ... TranID: 78, Result: Not OK",
                     "Sending SMS to Contact 005 (60121000005) ... TranID: 77, Result: OK",
                     "1 contact without consent to SMS skipped", "2 SMS messages sent"}));
  ExpectNoSecretLogged();
  // A contact is marked processed when the gateway accepts its message, so the refused fourth
  // stays open along with the second and third.
  EXPECT_EQ(ProcessedContacts(), "1,5");
  // The message counts as sent although one number was refused: on this gateway a refusal does not
  // end the job.
  EXPECT_FALSE(StoredSmsDate().empty());
  EXPECT_EQ(BoxesShown(), Strings{"Information: 2 SMS messages sent"});

  // One kept connection: the credit query, then one post per valid number.
  const std::vector<HttpRequest> requests = gateway.requests();
  // One credit query and the posts for contacts 1, 4 and 5. It is an ASSERT because the lines
  // below index into the list.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(gateway.connections(), 1);
  EXPECT_EQ(requests[0].Path(), "/appserv/smsc_credit.php");
  // An unescaped "&" would have cut this value to "s3cret".
  EXPECT_EQ(Decoded(Query(requests[0]))["password"], "s3cret&pw");
  for (size_t i = 1; i < requests.size(); ++i) {
    const HttpRequest& r = requests[i];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Path(), "/appserv/smsc.php");
    EXPECT_EQ(r.Header("User-Agent"), "QUILM Contacts");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
    // The fields travel in the query string even though the method is POST.
    EXPECT_EQ(r.body, "");
    auto query = Decoded(Query(r));
    EXPECT_EQ(query["text"], "Sale: 20% off & more");
    EXPECT_EQ(query["username"], "shop");
    EXPECT_EQ(query.count("more"), 0u);  // "&" stayed in the text
    // The check before this uses count() because query["more"] would insert the name and make the
    // size six.
    EXPECT_EQ(query.size(), 5u);
  }
}

TEST_F(SmsJob, SkipSentAndTheLongestMessage) {
  // With Skip Sent the contact sent to before gets nothing, and the cost
  // counts the two others only (0.30 of a 0.30 balance). 160 characters
  // go out whole.
  std::vector<testing::TContactSpec> contacts = PlainContacts(3);
  // Marked as sent to by an earlier job; whether that matters depends on SkipProcessedContacts
  // below.
  contacts[1].Processed = true;
  AddContacts(contacts);
  FakeHttpServer gateway;
  // Exactly 2 x 0.15, so a balance equal to the cost is enough; counting the third contact would
  // need 0.45 and stop the job.
  gateway.Answer("/appserv/smsc_credit.php", "200,0.30");
  gateway.Handle("/appserv/smsc.php", [](const HttpRequest& r) {
    return HttpResponse{200, Decoded(Query(r))["phoneno"] + ",1,200", "text/plain", ""};
  });
  ASSERT_TRUE(gateway.Start());
  UseZnaps(gateway);
  shell::ProgramState().SkipProcessedContacts = true;
  // 150 letters, a blank and nine digits make 160, the longest length accepted. The distinct tail
  // would show a message cut at its end.
  const std::string text = std::string(150, 'x') + " 123456789";
  ASSERT_EQ(text.size(), 160u);
  AddSms("Long", text);
  auto job = Job(kSendSmsTag);
  Run(*job);
  EXPECT_EQ(WithoutTimes(StoredSmsLog()).back(), "2 SMS messages sent");
  const std::vector<HttpRequest> requests = gateway.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Decoded(Query(requests[1]))["phoneno"], "60121000001");
  EXPECT_EQ(Decoded(Query(requests[2]))["phoneno"], "60121000003");
  EXPECT_EQ(Decoded(Query(requests[2]))["text"], text);
  // Contact 2 is listed because its earlier mark is kept, not because this job sent to it.
  EXPECT_EQ(ProcessedContacts(), "1,2,3");
}

TEST_F(SmsJob, BalanceAndCost) {
  // Three contacts with valid numbers and two without: the cost counts the
  // three (0.45 at 0.15 each), rounded half away from zero.
  struct Case {
    // A case's reply, status and cost decide whether the job sends. In "halves round up" 3 x 0.125
    // = 0.375 becomes 0.38, above the 0.37 balance. Without a credit template there is no balance
    // to compare, so even a cost of 99.0 goes through. A balance that can't be read ends the job
    // without a box.
    const char* name;
    const char* credit_reply;  // nullptr: no credit template
    // The HTTP status of the credit reply: with 500 the job fails even though the body holds a
    // well-formed balance.
    int credit_status;
    double cost;
    int sent;
    Strings boxes;
    Strings log_tail;  // the lines after "Connecting to SMS gateway..."
  } cases[] = {
      {"enough for the valid numbers", "200,0.45", 200, 0.15, 3, {"Information: 3 SMS messages sent"},
       {"Current Balance: 0.45", "Building SMS messages..."}},
      {"a cent short", "200,0.44", 200, 0.15, 0,
       {"Warning: Insufficient balance to send all SMS", "Information: 0 SMS messages sent"},
       {"Current Balance: 0.44", "Insufficient balance to send all SMS"}},
      {"halves round up", "200,0.37", 200, 0.125, 0,
       {"Warning: Insufficient balance to send all SMS", "Information: 0 SMS messages sent"},
       {"Current Balance: 0.37", "Insufficient balance to send all SMS"}},
      {"thousands in the balance", "200,1,234.50", 200, 0.15, 3, {"Information: 3 SMS messages sent"},
       {"Current Balance: 1,234.50", "Building SMS messages..."}},
      {"no credit template", nullptr, 200, 99.0, 3, {"Information: 3 SMS messages sent"},
       {"Building SMS messages..."}},
      {"the query fails", "200,9.00", 500, 0.15, 0, {},
       {"Unable to read the gateway balance", "Job could not be carried out"}},
      {"a reply that is no balance", "OK", 200, 0.15, 0, {},
       {"Unable to read the gateway balance", "Job could not be carried out"}},
      {"a reply too long to read", "200,1234.50 credits left", 200, 0.15, 0, {},
       {"Unable to read the gateway balance", "Job could not be carried out"}},
  };
  std::vector<testing::TContactSpec> contacts = PlainContacts(5);
  contacts[1].Phone = "";
  // The leading "+" makes this number invalid here, so with the empty one above it leaves contacts
  // 1, 3 and 5.
  contacts[3].Phone = "+60121000004";
  AddContacts(contacts);
  for (const Case& c : cases) {
    // The cases share one data folder, so boxes, processed marks and the old message must go
    // first. A leftover sms row could be the one StoredSmsLog reads.
    boxes_.Shown.clear();
    Exec("update contact set processed=False");
    Exec("delete from sms");
    // A new server for each case starts the request count from zero.
    FakeHttpServer gateway;
    if (c.credit_reply) gateway.Answer("/appserv/smsc_credit.php", c.credit_reply, c.credit_status);
    gateway.Answer("/smsblast.asp", "200");
    ASSERT_TRUE(gateway.Start());
    // The other per-contact gateway (record 2): plain "200" replies.
    SetGateway(2, {{"smsserver", "127.0.0.1:" + std::to_string(gateway.port())},
                   {"smsuserid", "shop"},
                   {"smsuserpass", "s3cret&pw"},
                   {"costpersms", c.cost},
                   {"smsgetcredit", c.credit_reply ? "/appserv/smsc_credit.php?u=[smsuserid]&p=[smsuserpass]" : ""}});
    AddSms("Sale", "Sale today");
    auto job = Job(kSendSmsTag);
    Run(*job);
    const Strings log = WithoutTimes(StoredSmsLog());
    // Guards the iterator range below: the first line and the whole expected tail must exist.
    ASSERT_GE(log.size(), 1u + c.log_tail.size()) << c.name;
    EXPECT_EQ(log[0], "Connecting to SMS gateway...") << c.name;
    EXPECT_EQ(Strings(log.begin() + 1, log.begin() + 1 + static_cast<long>(c.log_tail.size())), c.log_tail) << c.name;
    // The summary line is checked for sending cases alone; the others end with a different
    // outcome.
    if (c.sent > 0) {
      EXPECT_EQ(log.back(), SmsSummary(c.sent)) << c.name;
    }
    EXPECT_EQ(BoxesShown(), c.boxes) << c.name;
    EXPECT_EQ(ProcessedContacts(), c.sent > 0 ? "1,3,5" : "") << c.name;
    EXPECT_EQ(StoredSmsDate().empty(), c.sent == 0) << c.name;
    size_t sends = 0;
    // The comparison adds 1 for a send and 0 for the credit query, so the query does not count.
    for (const HttpRequest& r : gateway.requests()) sends += r.Path() == "/smsblast.asp";
    EXPECT_EQ(sends, static_cast<size_t>(c.sent)) << c.name;
  }
}

TEST_F(SmsJob, RefusedBeforeAnyRequest) {
  // These refusals are decided from the message, the gateway row and the selection. An unknown
  // gateway leaves neither box nor log line; an empty selection still shows the summary of 0.
  struct Case {
    const char* name;
    std::string text;
    int gateway;
    const char* user;
    bool selected;
    Strings boxes;
    Strings log;
  } cases[] = {
      {"161 characters", std::string(161, 'x'), 1, "shop", true, {"Warning: SMS message is more than 160 characters"},
       {"SMS message is more than 160 characters"}},
      {"no user id", "Hello", 1, "", true, {"Warning: User ID and/or password has not been entered for the gateway"},
       {"User ID and/or password has not been entered for the gateway"}},
      {"no such gateway", "Hello", 99, "shop", true, {}, {}},
      {"nobody selected", "Hello", 1, "shop", false,
       {"Warning: No contacts with handphone numbers found", "Information: 0 SMS messages sent"},
       {"No contacts with handphone numbers found"}},
  };
  AddContacts(PlainContacts(2));
  FakeHttpServer gateway;
  gateway.Answer("/", "200,1234.50");
  ASSERT_TRUE(gateway.Start());
  for (const Case& c : cases) {
    boxes_.Shown.clear();
    Exec("delete from sms");
    Exec(std::string("update contact set selected=") + (c.selected ? "True" : "False"));
    UseZnaps(gateway);
    // Overwrites just the user id that UseZnaps has set, leaving the other fields of the row.
    SetGateway(1, {{"smsuserid", c.user}});
    // Must come last: both calls above set smsgaterecno to 1, which would undo the 99 of the
    // missing gateway.
    SetPrefer({{"smsgaterecno", c.gateway}});
    AddSms("Hello", c.text);
    auto job = Job(kSendSmsTag);
    if (c.gateway == 99) {
      EXPECT_EQ(job->GroupCaption(), "Sending SMS To Unknown SMS Gateway");
    }
    Run(*job);
    EXPECT_EQ(BoxesShown(), c.boxes) << c.name;
    // Compared without WithoutTimes: a job refused this early writes no start or end line either.
    EXPECT_EQ(StoredSmsLog(), c.log) << c.name;
    EXPECT_EQ(StoredSmsDate(), "") << c.name;
    EXPECT_FALSE(job->Running()) << c.name;
  }
  // One server serves the whole loop, so this single check covers the four cases.
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(SmsJob, LoginThenSendInBatchesOfTen) {
  AddContacts(PlainContacts(25));
  FakeHttpServer gateway;
  // The session id is an element here and an attribute in the next two tests; the job reads both
  // forms.
  gateway.Answer("/login", "<?xml version=\"1.0\"?><reply><status>OK</status><sessionid>S-42</sessionid></reply>");
  gateway.Answer("/send", "<reply status=\"ok\"/>");
  ASSERT_TRUE(gateway.Start());
  UseInfoblast(gateway);
  AddSms("Sale", " Sale today at the shop ");
  auto job = Job(kSendSmsTag);
  EXPECT_EQ(job->GroupCaption(), "Sending SMS To Infoblast - Telekom Gateway");
  Run(*job);

  const std::vector<HttpRequest> requests = gateway.requests();
  // One login and three batches, since 25 contacts make 10 + 10 + 5.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Path(), "/login");
  auto login = Decoded(requests[0].body);
  EXPECT_EQ(login["username"], "shop");
  // This gateway gets a digest in place of the password itself.
  EXPECT_EQ(login["password"], sms::PasswordDigest("s3cret&pw"));
  std::vector<size_t> batch_sizes;
  std::string all;
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].Path(), "/send");
    auto fields = Decoded(requests[i].body);
    EXPECT_EQ(fields["sessionid"], "S-42");
    EXPECT_EQ(fields["msgtype"], "text");
    EXPECT_EQ(fields["message"], "Sale today at the shop");
    // The numbers are joined by commas, so nine commas mean ten numbers.
    batch_sizes.push_back(static_cast<size_t>(std::count(fields["to"].begin(), fields["to"].end(), ',')) + 1);
    all += (all.empty() ? "" : ", ") + fields["to"];
  }
  EXPECT_EQ(batch_sizes, (std::vector<size_t>{10, 10, 5}));
  // Two numbers of ten digits, each followed by a comma and a blank, make 24 characters. They go
  // out without the 6 that the other gateway's numbers get.
  EXPECT_EQ(all.substr(0, 24), "0121000001, 0121000002, ");
  const Strings log = WithoutTimes(StoredSmsLog());
  EXPECT_EQ(Strings(log.begin(), log.begin() + 4),
            (Strings{"Connecting to SMS gateway...", "Building SMS messages...", "Logging in ... OK",
                     "Sending SMS to 0121000001, 0121000002, 0121000003, 0121000004, 0121000005, 0121000006, "
                     "0121000007, 0121000008, 0121000009, 0121000010 ... OK"}));
  EXPECT_EQ(log.back(), "25 SMS messages sent");
  ExpectNoSecretLogged();
  EXPECT_EQ(Select("select count(*) from contact where processed")[0], "25");
  EXPECT_FALSE(StoredSmsDate().empty());
}

TEST_F(SmsJob, LoginThenSendPersonalisedAndRefused) {
  // A message with codes goes to one number at a time, each with its own
  // text; a refused batch ends the job: what was sent stays processed.
  AddContacts(PlainContacts(3));
  FakeHttpServer gateway;
  gateway.Answer("/login", "<reply status=\"ok\" sessionid=\"S1\"/>");
  int sends = 0;
  gateway.Handle("/send", [&sends](const HttpRequest&) {
    // The second send is refused and the others would be accepted, so a third request would show
    // that the job had gone on.
    return HttpResponse{200, ++sends == 2 ? "<reply status=\"fail\"/>" : "<reply status=\"ok\"/>", "text/xml", ""};
  });
  ASSERT_TRUE(gateway.Start());
  UseInfoblast(gateway);
  AddSms("Hi", "Hi ^salutation^ ^name^");
  auto job = Job(kSendSmsTag);
  Run(*job);
  const std::vector<HttpRequest> requests = gateway.requests();
  // The login and two sends; contact 3 is not tried after the refusal.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(Decoded(requests[1].body)["message"], "Hi Mr Contact 001");
  EXPECT_EQ(Decoded(requests[1].body)["to"], "0121000001");
  EXPECT_EQ(Decoded(requests[2].body)["message"], "Hi Mr Contact 002");
  const Strings log = WithoutTimes(StoredSmsLog());
  EXPECT_EQ(Strings(log.end() - 3, log.end()),
            (Strings{"Sending SMS to 0121000001 ... OK", "Sending SMS to 0121000002 ... Not OK",
                     "Job could not be carried out"}));
  EXPECT_EQ(ProcessedContacts(), "1");
  // Unlike a refused number in the per-contact protocol, a refused batch leaves the message
  // unsent, and no summary box follows.
  EXPECT_EQ(StoredSmsDate(), "");
  EXPECT_EQ(BoxesShown(), Strings{});
}

TEST_F(SmsJob, StopBetweenLoginThenSendBatches) {
  // Stop pressed while the first batch is on its way: the job ends after
  // it; the other fifteen stay unprocessed and the message unsent.
  AddContacts(PlainContacts(25));
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  FakeHttpServer gateway;
  gateway.Answer("/login", "<reply status=\"ok\" sessionid=\"S1\"/>");
  gateway.Handle("/send", [&](const HttpRequest&) {
    std::unique_lock lock(mutex);
    // Holds the reply back until the test sets release. The limit keeps a failed test from
    // hanging, and the predicate covers a release set before the wait begins.
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return release; });
    return HttpResponse{200, "<reply status=\"ok\"/>", "text/xml", ""};
  });
  ASSERT_TRUE(gateway.Start());
  UseInfoblast(gateway);
  AddSms("Sale", "Sale today");
  auto job = Job(kSendSmsTag);
  // Start alone, not Run, because the test has to act while the job is under way.
  job->Start();
  // The login is request 1 and the first batch request 2. Waiting for the second makes sure that
  // Stop falls during the batch and not during the login.
  ASSERT_TRUE(gateway.WaitUntil([&] { return gateway.request_count() == 2; }));
  // False means the form may not close yet: the call asks the running job to stop, and the batch
  // on its way still finishes.
  EXPECT_FALSE(job->CloseOrStop());
  {
    // The flag changes under the handler's mutex so that the wake-up cannot be lost; the block
    // ends the lock before notify_all.
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(job->RunToEnd());
  const Strings log = WithoutTimes(StoredSmsLog());
  EXPECT_EQ(Strings(log.end() - 2, log.end()), (Strings{"User aborted process.", "10 SMS messages sent"}));
  // Still two: after the stop no second batch was posted.
  EXPECT_EQ(gateway.request_count(), 2u);
  EXPECT_EQ(Select("select count(*) from contact where processed")[0], "10");
  EXPECT_EQ(StoredSmsDate(), "");
  // A stopped job still reports its count in a box, whereas one ended by a refused batch shows
  // none.
  EXPECT_EQ(BoxesShown(), Strings{"Information: 10 SMS messages sent"});
}

}  // namespace
}  // namespace brask::messaging
