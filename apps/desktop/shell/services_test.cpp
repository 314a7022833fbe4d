/*
 * Tests the registry together with the op() adapter, through real registrations and calls. Most
 * tests start from fleetRegistry(), whose small operations cover the different return kinds: JSON,
 * a bare error, a bool and a thrown exception. The call table then compares exact results and
 * error texts, while the other tests cover error types, refused registrations, contexts and equal
 * names in different packages. A base::Error tests true when it holds an error, so EXPECT_FALSE
 * around add() means success.
 */
#include "apps/desktop/shell/services.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace desktop::shell {
namespace {

constexpr const char* kPkg = "fernhollow/desktop/internal/fleet";

ServiceRegistry fleetRegistry() {
  ServiceRegistry registry;
  Service fleet{kPkg, "Session", {}};
  fleet.operations.emplace_back("Machines", op<>([] { return base::Result<json>(json::array({"m-1", "m-2"})); }));
  fleet.operations.emplace_back("Hold", op<std::string, int>([](std::string id, int minutes) {
                                  return base::Result<json>(json{{"id", id}, {"minutes", minutes}});
                                }));
  // Returns a bare base::Error, which the adapter answers with null when it is empty.
  fleet.operations.emplace_back("Stop", op<std::string>([](const std::string& id) -> base::Error {
                                  if (id == "gone") return base::newError("machine {} is gone", id);
                                  return {};
                                }));
  // The return type has to be written out: a body that only throws would deduce void, which the
  // adapter cannot turn into a result.
  fleet.operations.emplace_back("Throw", op<>([]() -> base::Result<json> { throw std::runtime_error("boom"); }));
  fleet.operations.emplace_back("Flag", op<bool>([](bool b) { return base::Result<bool>(!b); }));
  // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions that return
  // void.
  EXPECT_FALSE(registry.add(std::move(fleet)));
  return registry;
}

std::string full(const std::string& op) { return std::string(kPkg) + ".Session." + op; }

// One row of the call table. A null wantError means the call must succeed and give want; otherwise
// only the error text is compared and want is ignored.
struct CallCase {
  const char* what;
  std::string name;
  json args;
  json want;              // when the call succeeds
  const char* wantError;  // when it fails: the exact text
};

TEST(ServiceRegistry, Calls) {
  const ServiceRegistry registry = fleetRegistry();
  // The number rows follow the decoder for int. 60.0 equals its truncated value and is in range,
  // so it arrives as 60; 1.5 truncates to 1 and is refused. 4294967296 is 2^32, too large for a
  // 32-bit int, and gets the same refusal instead of being cut down to 0. The text "60" is refused
  // as well, since strings are not converted. Errors about arguments carry the full name in front,
  // while the "gone" row shows that an operation's own error does not.
  const CallCase cases[] = {
      {"no arguments", full("Machines"), json::array(), json::array({"m-1", "m-2"}), nullptr},
      {"null arguments mean none", full("Machines"), nullptr, json::array({"m-1", "m-2"}), nullptr},
      {"typed arguments", full("Hold"), json::array({"m-1", 60}), json{{"id", "m-1"}, {"minutes", 60}}, nullptr},
      {"a whole float is a whole number", full("Hold"), json::array({"m-1", 60.0}), json{{"id", "m-1"}, {"minutes", 60}},
       nullptr},
      {"void success is null", full("Stop"), json::array({"m-1"}), nullptr, nullptr},
      {"bool result", full("Flag"), json::array({false}), true, nullptr},
      {"the operation's error text", full("Stop"), json::array({"gone"}), nullptr, "machine gone is gone"},
      {"short name", "fleet.Session.Machines", json::array(), nullptr, "unknown operation \"fleet.Session.Machines\""},
      {"operation name alone", "Machines", json::array(), nullptr, "unknown operation \"Machines\""},
      {"wrong type name", std::string(kPkg) + ".Service.Machines", json::array(), nullptr,
       "unknown operation \"fernhollow/desktop/internal/fleet.Service.Machines\""},
      {"case matters", full("machines"), json::array(), nullptr,
       "unknown operation \"fernhollow/desktop/internal/fleet.Session.machines\""},
      {"too few", full("Hold"), json::array({"m-1"}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Hold: expected 2 arguments, got 1"},
      {"too many", full("Machines"), json::array({1}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Machines: expected 0 arguments, got 1"},
      {"text expected", full("Hold"), json::array({7, 60}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Hold: argument 1 must be a text"},
      {"fraction is not whole", full("Hold"), json::array({"m-1", 1.5}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Hold: argument 2 must be a whole number"},
      {"out of int range", full("Hold"), json::array({"m-1", 4294967296LL}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Hold: argument 2 must be a whole number"},
      {"numeric text is not a number", full("Hold"), json::array({"m-1", "60"}), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Hold: argument 2 must be a whole number"},
      {"arguments not a list", full("Machines"), json{{"a", 1}}, nullptr,
       "fernhollow/desktop/internal/fleet.Session.Machines: arguments must be a list"},
      {"exception becomes an error", full("Throw"), json::array(), nullptr,
       "fernhollow/desktop/internal/fleet.Session.Throw: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = registry.call(c.name, c.args);
    if (c.wantError) {
      // ASSERT ends the whole test here, so error() is never read from a success; the rows after a
      // failing one do not run.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.wantError);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Checks the error types, which callers can tell apart without parsing text. Stop's own failure
// must not count as BadArguments, or call() would put the name in front of it.
TEST(ServiceRegistry, ErrorKinds) {
  const ServiceRegistry registry = fleetRegistry();
  EXPECT_TRUE(base::is<UnknownOperation>(registry.call("Machines", nullptr).error()));
  EXPECT_TRUE(base::is<BadArguments>(registry.call(full("Hold"), json::array()).error()));
  EXPECT_FALSE(base::is<BadArguments>(registry.call(full("Stop"), json::array({"gone"})).error()));
}

// Each row breaks one rule of add() and is otherwise valid, so the refusal can only come from that
// rule.
TEST(ServiceRegistry, RefusesBadRegistrations) {
  const auto noop = op<>([] { return base::Result<json>(nullptr); });
  struct Case {
    const char* what;
    Service service;
  } cases[] = {
      {"empty package", Service{"", "Session", {{"A", noop}}}},
      {"empty type", Service{kPkg, "", {{"A", noop}}}},
      {"dot in type", Service{kPkg, "Ses.sion", {{"A", noop}}}},
      {"empty operation", Service{kPkg, "Session", {{"", noop}}}},
      {"space in operation", Service{kPkg, "Session", {{"A B", noop}}}},
      {"no function", Service{kPkg, "Session", {{"A", Operation()}}}},
      {"twice in one service", Service{kPkg, "Session", {{"A", noop}, {"A", noop}}}},
      {"already registered", Service{kPkg, "Session", {{"Machines", noop}}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh registry for each row keeps rows independent, and its Machines entry is what the
    // "already registered" row collides with.
    ServiceRegistry registry = fleetRegistry();
    // Taken before add() so the two lists can be compared. In the "twice in one service" row the
    // first A passes its checks before the second fails, so a registry that stored entries as it
    // went would show A here.
    const auto before = registry.names();
    EXPECT_TRUE(registry.add(std::move(c.service)));
    EXPECT_EQ(registry.names(), before) << "a refused service adds nothing";
  }
}

// op() passes the context only to functions that accept it as first parameter, and it does not
// count as an argument: Wait is declared with one string and called with one.
TEST(ServiceRegistry, OperationsThatTakeAContextGetTheCallsContext) {
  ServiceRegistry registry;
  ASSERT_FALSE(registry.add(Service{kPkg, "Session", {{"Wait", op<std::string>([](const base::Context& ctx, std::string id) {
                                                         return base::Result<json>(id + (ctx.done() ? " ended" : " live"));
                                                       })}}}));
  auto [ctx, cancel] = base::Context::withCancel(base::Context::background());
  EXPECT_EQ(*registry.call(full("Wait"), json::array({"m-1"}), ctx), "m-1 live");
  cancel();
  EXPECT_EQ(*registry.call(full("Wait"), json::array({"m-1"}), ctx), "m-1 ended");
  // The cancelled context belonged to the earlier calls only; leaving it out falls back to the
  // background context.
  EXPECT_EQ(*registry.call(full("Wait"), json::array({"m-1"})), "m-1 live") << "without one: a context that never ends";
}

// Type and operation names are equal in both services, so only the package path keeps the two
// entries apart.
TEST(ServiceRegistry, SeveralServicesByFullName) {
  ServiceRegistry registry;
  // The text is captured by value because the operation outlives this helper's parameter.
  const auto answer = [](std::string text) { return op<>([text] { return base::Result<json>(text); }); };
  ASSERT_FALSE(registry.add(Service{"fernhollow/desktop/internal/fleet", "Session", {{"Status", answer("fleet")}}}));
  ASSERT_FALSE(registry.add(Service{"fernhollow/desktop/internal/prefs", "Session", {{"Status", answer("prefs")}}}));
  EXPECT_EQ(*registry.call("fernhollow/desktop/internal/fleet.Session.Status", nullptr), "fleet");
  EXPECT_EQ(*registry.call("fernhollow/desktop/internal/prefs.Session.Status", nullptr), "prefs");
  EXPECT_EQ(registry.names().size(), 2u);
}

}  // namespace
}  // namespace desktop::shell
