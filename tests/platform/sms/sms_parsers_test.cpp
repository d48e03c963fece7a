// The SMS gateways' pure functions: request templates, handphone numbers,
// the reply parsers and the password digest.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/sms/gateway_replies.h"
#include "platform/sms/handphone.h"
#include "platform/sms/password_digest.h"
#include "platform/sms/sms_template.h"
#include "platform/sms/xml_reply.h"

namespace brask::sms {
namespace {

// Runs the SMS functions on fixed input and compares the exact results. The template tests expand
// a request path and either compare it whole or pass it to Parameters, which shows what parameters
// a gateway would read from it. The XML tests that look at several pairs at once flatten them with
// Pairs. The table-driven tests stream the row's input on failure, so a failing row can be told
// from its neighbours. The tests share nothing but this constant template and can run in any
// order.
constexpr const char* kWithAlias =
    "/appserv/smsc.php?username=[smsuserid]&password=[smsuserpass]&text=[text]&phoneno=[hphone]&service=0&"
    "sendname=[sendname]";

// The query string's parameters, split as a gateway splits them.
std::multimap<std::string, std::string> Parameters(const std::string& path) {
  // Values stay undecoded, so an encoded "%26" remains inside its value where a raw "&" would
  // split it. The multimap keeps repeated names, so size() also counts a second parameter of the
  // same name.
  std::multimap<std::string, std::string> out;
  const size_t q = path.find('?');
  // Without a "?" find returns npos, and npos + 1 wraps to 0: the whole path is then taken as the
  // query.
  std::string query = path.substr(q + 1);
  size_t from = 0;
  // The bound includes query.size(), so a query ending in "&" yields one more, empty item. After
  // the last item from becomes size + 1, which ends the loop.
  while (from <= query.size()) {
    size_t amp = query.find('&', from);
    if (amp == std::string::npos) amp = query.size();
    const std::string item = query.substr(from, amp - from);
    const size_t eq = item.find('=');
    // Only the first "=" separates name from value; an item without one becomes a name with an
    // empty value.
    out.emplace(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
    from = amp + 1;
  }
  return out;
}

TEST(SmsParsersTemplate, ExpandsEveryPlaceholderEncoded) {
  SmsTemplateValues v;
  v.user_id = "shop 1";
  v.password = "p&ss=w#rd+%";
  v.send_name = "QUILM";
  v.hphone = "60123456789";
  // The outer blanks must be trimmed, and the placeholder inside the message must come out as
  // encoded text instead of being replaced by the user id.
  v.text = "  Hello there, [smsuserid]!  ";
  EXPECT_EQ(ExpandSmsTemplate(kWithAlias, v),
            "/appserv/smsc.php?username=shop%201&password=p%26ss%3Dw%23rd%2B%25"
            "&text=Hello%20there%2C%20%5Bsmsuserid%5D%21&phoneno=60123456789&service=0&sendname=QUILM");
}

TEST(SmsParsersTemplate, NoValueCanAddAParameter) {
  SmsTemplateValues v;
  v.user_id = "u&hphone=1";
  v.password = "x";
  v.send_name = "[text]";
  v.hphone = "60123456789#frag";
  v.text = "A&to=999";
  const auto params = Parameters(ExpandSmsTemplate(kWithAlias, v));
  // The template itself has six parameters, so six here means that neither the "&" in user_id nor
  // the one in text started another.
  EXPECT_EQ(params.size(), 6u);
  EXPECT_EQ(params.count("to"), 0u);
  EXPECT_EQ(params.find("text")->second, "A%26to%3D999");
  EXPECT_EQ(params.find("sendname")->second, "%5Btext%5D");
  // Nor can a value make a placeholder with the template's own brackets.
  SmsTemplateValues w;
  // The inner placeholder becomes "text", which together with the outer brackets reads "[text]". A
  // second pass over the result would turn that into "A"; the expected path shows that replaced
  // text is not scanned again.
  w.user_id = "text";
  w.text = "A";
  EXPECT_EQ(ExpandSmsTemplate("/s?x=[[smsuserid]]&t=[text]", w), "/s?x=[text]&t=A");
}

// A placeholder whose value was not assigned is left in the path exactly as written, its brackets
// unencoded, while the assigned ones are still replaced.
TEST(SmsParsersTemplate, UnsetPlaceholdersStay) {
  SmsTemplateValues v;
  v.user_id = "me";
  v.password = "pw";
  EXPECT_EQ(ExpandSmsTemplate("/c?u=[smsuserid]&p=[smsuserpass]&n=[sendname]&t=[text]", v),
            "/c?u=me&p=pw&n=[sendname]&t=[text]");
}

TEST(SmsParsersTemplate, MessageTextAndSeparators) {
  struct Case {
    const char* text;
    const char* separator;
    const char* expected;
  } cases[] = {
      {" two  words ", "%20", "two%20%20words"},
      {"a b", "+", "a+b"},
      {"a b", "_", "a_b"},
      {"a b", "", "a%20b"},
      {"a b", "&x=", "a%26x%3Db"},      // a separator that is not URL text is encoded
      {"a b", "%2", "a%252b"},          // a broken escape too
      {"\tline\r\nnext\t", "%20", "line%0D%0Anext"},
      {"caf\xC3\xA9 1+1=2 #1 50%", "%20", "caf%C3%A9%201%2B1%3D2%20%231%2050%25"},
  };
  // Blanks and tabs at the ends are dropped, while each inner blank becomes one separator, so two
  // blanks give "%20%20". An empty separator falls back to "%20". A "+" in the text turns into
  // "%2B", which keeps it distinct from "+" used as the separator, and UTF-8 letters are encoded
  // byte by byte.
  for (const Case& c : cases) EXPECT_EQ(EncodeMessageText(c.text, c.separator), c.expected) << c.text;
}

// Outer blanks and dashes are removed first, then length and prefix decide. " 012-345-6789 "
// becomes "0123456789", ten digits beginning "01", and gets a leading "6"; eleven digits beginning
// "601" pass unchanged. A refused number still comes back in its cleaned form, with valid false.
TEST(SmsParsersHandphone, Normalisation) {
  struct Case {
    const char* text;
    bool valid;
    const char* number;
  } cases[] = {
      {"60123456789", true, "60123456789"},
      {" 012-345-6789 ", true, "60123456789"},
      {"0123456789", true, "60123456789"},
      {"012-345 6789", false, "012345 6789"},  // the blank stays after the dashes go
      {"", false, ""},
      {"---", false, ""},
      {"6012345678", false, "6012345678"},     // 10 digits not beginning "01"
      {"01234567890", false, "01234567890"},   // 11 digits not beginning "601"
      {"601234567890", false, "601234567890"},
      {"+60123456789", false, "+60123456789"},
      {"012345678\xD9\xA9", false, "012345678\xD9\xA9"},  // an Arabic-Indic digit is no digit
  };
  for (const Case& c : cases) {
    const Handphone h = NormalizeHandphone(c.text);
    EXPECT_EQ(h.valid, c.valid) << c.text;
    EXPECT_EQ(h.number, c.number) << c.text;
  }
}

// The first comma ends the code and later commas are thousands separators, so "200,1,234.50" gives
// 200 and 1234.50. The two parts fail separately: "x,12" keeps its balance, "200,abc" its code. A
// reply over 20 characters gives zero for both, and a balance too large for a double gives 0.
TEST(SmsParsersReplies, Balance) {
  struct Case {
    const char* reply;
    int code;
    double balance;
  } cases[] = {
      {"200,1234.50", 200, 1234.50},
      {"200,1,234.50\r\n", 200, 1234.50},
      {"401", 401, 0},
      {"200,abc", 200, 0},
      {"x,12", 0, 12},
      {"", 0, 0},
      {"200,12345678901234.5", 200, 12345678901234.5},  // 20 characters
      {"200,123456789012345.5", 0, 0},                  // 21 characters
      {"200,1e308", 200, 1e308},
      {"200,1e999", 200, 0},
  };
  for (const Case& c : cases) {
    const BalanceReply r = ParseBalanceReply(c.reply);
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(r.balance, c.balance) << c.reply;
  }
}

// A send counts as accepted only if the code is 200 and the number is the one asked for: the 401
// row fails on the code, the 60199999999 row on the number. In "7.9,2,00" the transaction is cut
// to 7 and the remaining "2,00" reads as 200.
TEST(SmsParsersReplies, ZnapsSend) {
  struct Case {
    const char* reply;
    const char* number;
    int transaction;
    int code;
    bool ok_for_60123456789;
  } cases[] = {
      {"60123456789,77,200", "60123456789", 77, 200, true},
      {"60123456789,77,200\n", "60123456789", 77, 200, true},
      {"60123456789,77,401", "60123456789", 77, 401, false},
      {"60199999999,77,200", "60199999999", 77, 200, false},
      {"60123456789,7.9,2,00", "60123456789", 7, 200, true},  // the rest loses its comma
      {"60123456789,77", "60123456789", 77, 0, false},
      {"60123456789", "60123456789", 0, 0, false},
      {"60123456789,7777,2000", "", 0, 0, false},  // 21 characters
      {",,", "", 0, 0, false},
  };
  for (const Case& c : cases) {
    const SendReply r = ParseSendReply(c.reply);
    EXPECT_EQ(r.number, c.number) << c.reply;
    EXPECT_EQ(r.transaction, c.transaction) << c.reply;
    EXPECT_EQ(r.code, c.code) << c.reply;
    EXPECT_EQ(IsZnapsSendOk(r, "60123456789"), c.ok_for_60123456789) << c.reply;
  }
}

TEST(SmsParsersReplies, CodeReplyAndNumbers) {
  EXPECT_EQ(ParseCodeReply("200"), 200);
  EXPECT_EQ(ParseCodeReply(" 200\r\n"), 200);
  // The whole reply must be a number; trailing words are not skipped. Commas are dropped and
  // decimals cut off, so "1,200.75" gives 1200.
  EXPECT_EQ(ParseCodeReply("200 OK"), 0);
  EXPECT_EQ(ParseCodeReply("1,200.75"), 1200);
  EXPECT_EQ(ParseCodeReply("-"), 0);
  // Too large for a 32-bit int, so the result is 0, not a wrapped or clamped number.
  EXPECT_EQ(ParseCodeReply("99999999999"), 0);
  EXPECT_EQ(ParseCodeReply(""), 0);
  EXPECT_EQ(TolerantFloat(" 1,234.5 "), 1234.5);
  EXPECT_EQ(TolerantFloat("+2"), 2);
  EXPECT_EQ(TolerantFloat("nan"), 0);
}

TEST(SmsParsersReplies, FormatBalance) {
  EXPECT_EQ(FormatBalance(1234.5), "1,234.50");
  EXPECT_EQ(FormatBalance(0), "0.00");
  EXPECT_EQ(FormatBalance(999999.99), "999,999.99");
  EXPECT_EQ(FormatBalance(1234567.891), "1,234,567.89");
  EXPECT_EQ(FormatBalance(-1234.5), "-1,234.50");
  // Rounding to two decimals leaves zero, and the minus sign must go with it; plain printf
  // formatting would give "-0.00".
  EXPECT_EQ(FormatBalance(-0.001), "0.00");
  EXPECT_EQ(FormatBalance(123), "123.00");
}

// Joins the pairs in their order, so one string comparison covers names, values, order and
// repeated names.
std::string Pairs(const XmlPairs& pairs) {
  std::string out;
  for (const auto& [n, v] : pairs) out += n + "=" + v + ";";
  return out;
}

// Names are lower-cased, values keep their case, and an element's attributes come before its text.
// Text that is only white space gives no pair, and a comment splits text into two pairs of the
// same name. Malformed input is no error: the pairs read up to that point are returned, as "s=a"
// before the stray "<".
TEST(SmsParsersXml, Replies) {
  struct Case {
    const char* xml;
    const char* pairs;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n<Reply Status=\"OK\" SessionID='abc'/>", "status=OK;sessionid=abc;"},
      {"<reply>\n  <status>ok</status>\n  <sessionid>s&amp;1</sessionid>\n</reply>", "status=ok;sessionid=s&1;"},
      {"<r><Msg><![CDATA[<b> & </b>]]></Msg></r>", "msg=<b> & </b>;"},
      {"<r a=\"&#65;&#x42;&lt;\">x<!-- c -->y</r>", "a=AB<;r=x;r=y;"},
      {"<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>", ""},  // no entity is defined
      {"<r>one</x>two", "r=one;"},                          // stops at the wrong end tag
      {"<r>caf\xC3\xA9 &#233;</r>", "r=caf\xC3\xA9 \xC3\xA9;"},
      {"<r x=1/>", ""},
      {"<r><s>a</s><", "s=a;"},
      {"text outside<r/>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Pairs(ParseXmlReply(c.xml)), c.pairs) << c.xml;
}

TEST(SmsParsersXml, AtMostTenPairs) {
  std::string xml = "<r>";
  for (int i = 0; i < 8; ++i) xml += "<v" + std::to_string(i) + ">" + std::to_string(i) + "</v" + std::to_string(i) + ">";
  xml += "<last a=\"1\" b=\"2\" c=\"3\"/></r>";
  const XmlPairs pairs = ParseXmlReply(xml);
  // The elements fill indexes 0 to 7, a and b take 8 and 9, and c no longer fits. The assertion
  // must stop the test on a shorter result, since the next lines index up to 9.
  ASSERT_EQ(pairs.size(), kMaxXmlPairs);
  EXPECT_EQ(pairs[7], (std::pair<std::string, std::string>("v7", "7")));
  EXPECT_EQ(pairs[9], (std::pair<std::string, std::string>("b", "2")));
  EXPECT_EQ(XmlPairValue(pairs, "b"), "2");
  // A name that is not among the pairs gives an empty string, the same as an empty value would.
  EXPECT_EQ(XmlPairValue(pairs, "c"), "");
}

// The parser has to return from 100000 open tags without exhausting the stack. The "x" would give
// a pair if the innermost level were reached, so the empty result shows that it gives up earlier.
TEST(SmsParsersXml, DeepNestingStops) {
  std::string xml;
  for (int i = 0; i < 100000; ++i) xml += "<a>";
  EXPECT_TRUE(ParseXmlReply(xml + "x").empty());
}

// The digest is 40 lower-case hex digits, for an empty password too. The last input is 56 bytes
// long: with the padding byte and the 8-byte length it exceeds one 64-byte block, so the second
// block is exercised as well.
TEST(SmsParsersDigest, Sha1Hex) {
  EXPECT_EQ(PasswordDigest(""), "da65b2d789c8e4755ffccaefdd482ef14ac16e40");
  EXPECT_EQ(PasswordDigest("abc"), "a9d6c8324dd7c13bf798e82164c14c0bfe27f39f");
  EXPECT_EQ(PasswordDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

}  // namespace
}  // namespace brask::sms
