/*
 * Runs the HTTP JSON transport against a local server and checks both sides: what the server
 * received and what the caller got back. A test in the fixture sets an answer, makes a call
 * through a new transport, then reads the result and the list of requests seen. The server handles
 * requests on its own side while the test body runs, so the answer and that list are shared under
 * one mutex. Answers without a content type need a raw socket server instead, and have their own
 * test outside the fixture.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "pkg/base/testing/raw_http_server.h"
#include "tamberly-runtime/client/builtin.h"
#include "tamberly-runtime/client/http_json_transport.h"
#include "tamberly-runtime/client/loopback_server.h"
#include "tamberly-runtime/client/registry_errors.h"
#include "tamberly-runtime/client/rpc_errors.h"
#include "tamberly-runtime/client/test_records.h"

namespace tamberly::client {
namespace {

using testing::EchoInput;
using testing::EchoOutput;
using testing::SharedProblem;
using testing::testSchema;
using testing::WidgetProblem;

// What the server sends back for every request until the next answer() call.
struct Answer {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::string body;
};

// The handler fills this by position, so the order of the fields has to match its braced list.
struct Seen {
  std::string path;
  std::string contentType;
  std::string body;
  bool hasAccept = false;
  std::string signedHeader;
};

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pattern matches every path, so a request to a wrong path is still answered and recorded,
    // and the test can compare the path. The route is added before the server starts.
    server_.server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.get_header_value("Content-Type"), req.body, false,
                       req.get_header_value("X-Signed")});
      res.status = answer_.status;
      res.body = answer_.body;
      if (!answer_.contentType.empty()) res.set_header("Content-Type", answer_.contentType);
    });
    server_.start();
  }

  void answer(Answer a) {
    std::lock_guard lock(mu_);
    answer_ = std::move(a);
  }
  // Returns a copy made under the lock, so the test can go through it while the handler is free to
  // add more.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // The endpoint has a path of its own, /api, so the tests also show that the resource and
  // operation are appended to it.
  std::shared_ptr<HTTPJSONTransport> transport(const Options& options = {}) {
    auto t = NewHTTPJSONTransport(server_.base() + "/api", options);
    EXPECT_TRUE(t) << t.error().message();
    return *t;
  }

  // Without an operation the call goes to Say. The input lives on this stack frame, which is
  // enough because Request borrows it only until Execute returns.
  base::Result<std::shared_ptr<Struct>> call(HTTPJSONTransport& t, const Operation* op = nullptr) {
    EchoInput input;
    input.Name = "ada";
    return t.Execute(base::Context::background(), Request{op ? op : testSchema().say, &input});
  }

  testing::LoopbackServer server_;
  std::mutex mu_;
  Answer answer_;
  std::vector<Seen> seen_;
};

TEST_F(TransportTest, SendsInputAsJSONPostToResourceAndOperation) {
  answer({200, "application/tamberly.fernhollow.test.echooutput+json", R"({"greeting":"hello"})"});
  auto t = transport();
  ASSERT_TRUE(call(*t));
  // The same answer serves both operations, since they share an output type.
  ASSERT_TRUE(call(*t, testSchema().latest));
  auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/Echo/Say");
  EXPECT_EQ(requests[0].contentType, "application/tamberly.fernhollow.test.echoinput+json");
  EXPECT_EQ(requests[0].body, R"({"name":"ada"})");
  // Latest belongs to the sub-resource Metrics of Echo, and the path joins the two names in one
  // segment, EchoMetrics, not Echo/Metrics.
  EXPECT_EQ(requests[1].path, "/api/EchoMetrics/Latest");
}

TEST_F(TransportTest, ResponseIsDecidedByContentTypeAlone) {
  // Longer than the 100 characters an unexpected-response error keeps of the body, so the cut can
  // be seen.
  const std::string longBody(150, 'x');
  struct Case {
    std::string name;
    Answer answer;
    std::function<void(const base::Result<std::shared_ptr<Struct>>&)> check;
  };
  // Builds a check for a successful call. The result holds a plain Struct, so the cast also proves
  // that the record was built as EchoOutput from the type in the header.
  auto output = [](std::string greeting) {
    return [greeting](const base::Result<std::shared_ptr<Struct>>& r) {
      ASSERT_TRUE(r) << r.error().message();
      auto* out = dynamic_cast<EchoOutput*>(r->get());
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out->Greeting, greeting);
    };
  };
  // Compares the whole message, so a change in the wording of an error shows up here.
  auto failsWith = [](std::string message) {
    return [message](const base::Result<std::shared_ptr<Struct>>& r) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), message);
    };
  };
  // The module is known but the schema has no such type. The cases below add or leave out the
  // +json suffix and the kind parameter to show what each one changes.
  const std::string gone = "application/tamberly.fernhollow.test.goneproblem";
  for (const Case& c : std::vector<Case>{
           {"500 with an output record is a success",
            {500, "application/tamberly.fernhollow.test.echooutput+json",
             R"({"greeting":"hi","count":2})"},
            output("hi")},
           {"letter case of the media type does not matter",
            {200, "Application/Tamberly.FERNHOLLOW.Test.EchoOutput+JSON", R"({"greeting":"case"})"},
            output("case")},
           {"+json is optional",
            {200, "application/tamberly.fernhollow.test.echooutput", R"({"greeting":"bare"})"},
            output("bare")},
           {"200 with a problem record is an error",
            {200, "application/tamberly.fernhollow.test.widgetproblem+json; kind=error",
             R"({"message":"broken"})"},
            [](const auto& r) {
              ASSERT_FALSE(r);
              // The status is 200, yet the record comes back as the error because its type is an
              // error kind. base::is finds it by C++ type.
              ASSERT_TRUE(base::is<WidgetProblem>(r.error()));
              EXPECT_EQ(r.error().message(), "broken");
            }},
           {"imported problem record",
            {409, "application/tamberly.fernhollow.shared.sharedproblem+json",
             R"({"message":"shared"})"},
            [](const auto& r) {
              ASSERT_FALSE(r);
              // The test package does not declare this type itself; it is found because the
              // package imports the shared one.
              EXPECT_TRUE(base::is<SharedProblem>(r.error()));
            }},
           {"built-in error record",
            {403, "application/tamberly.tamberly.proto.err+json; kind=error",
             R"({"message":"denied","ErrorCode":"ACCESS_DENIED"})"},
            [](const auto& r) {
              ASSERT_FALSE(r);
              // This type is in neither test package, so it has to come from the built-in one.
              auto* e = base::as<Error>(r.error());
              ASSERT_NE(e, nullptr);
              EXPECT_EQ(e->Message, "denied");
              EXPECT_EQ(e->ErrorCode, "ACCESS_DENIED");
            }},
           {"unknown error kind with kind=error",
            {500, gone + "+json; Kind=ERROR",
             R"({"message":"it is gone","code":"GONE","extra":1})"},
            [gone](const auto& r) {
              ASSERT_FALSE(r);
              // With kind=error, in whatever letter case, an unknown type still becomes an error
              // the caller can inspect. Message and code are lifted out of the body, Path drops
              // the +json suffix and the parameter, and Payload keeps the body exactly, with
              // members such as extra that have no field.
              auto* e = base::as<UnknownRPCError>(r.error());
              ASSERT_NE(e, nullptr);
              EXPECT_EQ(e->message(), "it is gone");
              EXPECT_EQ(e->Code, "GONE");
              EXPECT_EQ(e->Path.String(), gone);
              EXPECT_EQ(e->Payload, R"({"message":"it is gone","code":"GONE","extra":1})");
            }},
           {"unknown error kind with a body that is not the usual object",
            {500, gone + "; kind=error", R"({"message":42,"code":"C"})"},
            failsWith("unknown rpc error " + gone)},
           {"unknown error kind with a body that is not JSON",
            {500, gone + "; kind=error", "<html>"},
            failsWith("unknown rpc error " + gone)},
           {"unknown type without kind=error",
            {500, gone + "+json", R"({"message":"x"})"},
            [gone](const auto& r) {
              ASSERT_FALSE(r);
              // The body has a message, but without kind=error nothing marks it as a problem, so
              // the failed type lookup itself is reported.
              EXPECT_TRUE(IsTypeNotFoundError(r.error()));
              EXPECT_EQ(r.error().message(), "type not found " + gone);
            }},
           {"application/json",
            {200, "application/json", longBody},
            [&](const auto& r) {
              ASSERT_FALSE(r);
              auto* e = base::as<UnexpectedClientResultError>(r.error());
              ASSERT_NE(e, nullptr);
              EXPECT_EQ(e->ContentType, "application/json");
              // Of the 150 characters sent, the first 100 are kept, and the message is built from
              // the same shortened text.
              EXPECT_EQ(e->PartialBody, longBody.substr(0, 100));
              EXPECT_EQ(e->message(), "unexpected server response, application/json, body " +
                                          longBody.substr(0, 100));
            }},
           {"HTML error page",
            {502, "text/html; charset=utf-8", "<html>Bad Gateway</html>"},
            failsWith("unexpected server response, text/html; charset=utf-8, body <html>Bad "
                      "Gateway</html>")},
           {"malformed media type",
            {200, "application/", "x"},
            failsWith("error parsing media type, mime: expected token after slash")},
           {"multipart without boundary",
            {200, "multipart/mixed", "x"},
            failsWith("invalid stream header, boundary missing in multipart stream")},
           {"multipart answer to a unary call",
            {200, "multipart/mixed; boundary=b", "--b--"},
            failsWith("unexpected multipart result")},
           {"too short a struct path",
            {200, "application/tamberly.fernhollow+json", "{}"},
            failsWith("invalid struct path")},
           {"record that does not decode",
            {200, "application/tamberly.fernhollow.test.echooutput+json", R"({"greeting":7})"},
            [](const auto& r) {
              ASSERT_FALSE(r);
              // The type is found, but greeting holds the number 7 where a string is needed, so
              // the error comes from decoding and not from the lookup.
              EXPECT_TRUE(base::is<JSONError>(r.error())) << r.error().message();
            }},
       }) {
    // Names the case in every failure below it, including those raised inside the check functions.
    SCOPED_TRACE(c.name);
    answer(c.answer);
    auto t = transport();
    c.check(call(*t));
  }
}

// cpp-httplib always names a content type, so these answers are written raw.
TEST(TransportRawTest, MissingOrEmptyContentTypeIsEndOfInput) {
  // The first pass sends no header line at all, the second one with an empty value; both have to
  // give the same result.
  for (const std::string contentTypeLine : {"", "Content-Type: \r\n"}) {
    SCOPED_TRACE(contentTypeLine);
    base::testing::RawHttpServer server(
        [&](const std::string&, base::testing::RawConnection& connection) {
          // The body {"greeting":"x"} is exactly 16 bytes and valid for the output type, so the
          // error can only come from the missing content type.
          connection.write("HTTP/1.1 200 OK\r\n" + contentTypeLine +
                           "Content-Length: 16\r\nConnection: close\r\n\r\n{\"greeting\":\"x\"}");
        });
    auto t = NewHTTPJSONTransport(server.url("/api"));
    ASSERT_TRUE(t);
    EchoInput input;
    auto result = (*t)->Execute(base::Context::background(), Request{testSchema().say, &input});
    ASSERT_FALSE(result);
    EXPECT_TRUE(base::is<base::EndOfInput>(result.error()));
    EXPECT_EQ(result.error().message(), "EOF");
  }
}

TEST_F(TransportTest, SubmissionHooksRunInOrderAndMayReplaceTheRequest) {
  answer({200, "application/tamberly.fernhollow.test.echooutput+json", "{}"});
  std::vector<std::string> order;
  // Makes a hook that notes its name and lets the call go on, since an empty error means success.
  auto hook = [&order](std::string name) {
    return WithOnSubmission([&order, name](const base::Context&, Submission&) {
      order.push_back(name);
      return base::Error();
    });
  };
  Submission captured;
  auto inspect = WithOnSubmission([&](const base::Context&, Submission& s) {
    // The copy is taken before the replacement, so it shows the request as the transport made it.
    captured = s;
    base::Request replacement = s.HTTPRequest;
    replacement.url.path = "/api/Replaced/Op";
    replacement.headers.add("X-Signed", "yes");
    s.HTTPRequest = std::move(replacement);
    return base::Error();
  });
  auto t = transport({hook("a"), hook("b"), inspect});
  // Options applied to a finished transport add to its hooks and do not replace them, so c runs
  // after inspect. ASSERT_FALSE is right here because a set error would convert to true.
  ASSERT_FALSE(ApplyOptions(*t, {hook("c")}));
  ASSERT_TRUE(call(*t));

  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  // The transport sets Content-Type and nothing else.
  ASSERT_EQ(captured.HTTPRequest.headers.entries().size(), 1u);
  EXPECT_EQ(captured.HTTPRequest.headers.entries()[0].first, "Content-Type");
  EXPECT_EQ(captured.HTTPRequest.method, "POST");
  EXPECT_EQ(captured.HTTPBody, R"({"name":"ada"})");
  // Compares pointers: the hook is given the very operation of the schema, not a copy.
  EXPECT_EQ(captured.OperationRequest.Operation, testSchema().say);
  EXPECT_NE(captured.Logger, nullptr);
  auto requests = seen();
  ASSERT_EQ(requests.size(), 1u);
  // The server saw the changed path and the added header, so the transport sends what the hooks
  // leave in HTTPRequest.
  EXPECT_EQ(requests[0].path, "/api/Replaced/Op");
  EXPECT_EQ(requests[0].signedHeader, "yes");
}

TEST_F(TransportTest, HookErrorStopsTheCallBeforeSending) {
  std::vector<std::string> order;
  auto t = transport({
      WithOnSubmission([&](const base::Context&, Submission&) {
        order.push_back("first");
        // Returned as it is to the caller, and the second hook is then not run.
        return base::newError("signing failed");
      }),
      WithOnSubmission([&](const base::Context&, Submission&) {
        order.push_back("second");
        return base::Error();
      }),
  });
  auto result = call(*t);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "signing failed");
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  // Hooks run before anything is sent, so the server has no request on record.
  EXPECT_TRUE(seen().empty());
}

TEST_F(TransportTest, DefaultsAndOptionErrors) {
  auto t = transport();
  EXPECT_EQ(t->EndpointURL, server_.base() + "/api");
  // Transports made without a client option share the process-wide default client.
  EXPECT_EQ(t->Client, base::defaultHttpClient());
  EXPECT_NE(t->Logger, nullptr);
  EXPECT_FALSE(t->hasOnSubmission());

  // The option fails while the transport is being built, so no transport results and the URL is
  // not contacted.
  auto failing = NewHTTPJSONTransport(
      "http://x", {OptionFunc([](OptionTarget&) { return base::newError("bad option"); })});
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "bad option");
}

TEST_F(TransportTest, SendingErrorIsReturned) {
  // Stopped before the call, so nothing answers at the address. The test asks for some message but
  // does not fix its wording.
  server_.stop();
  auto t = transport();
  auto result = call(*t);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().message().empty());
}

}  // namespace
}  // namespace tamberly::client
