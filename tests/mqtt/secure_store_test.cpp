// The store on the broker's TLS listener, which wants a user name and a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker_clients.h"
#include "tarvik/mqtt/mqtt_store.h"

namespace tarvik::mqtt {
namespace {

using namespace testing;  // NOLINT: the broker helpers
using ::testing::HasSubstr;
using ::testing::Not;

// Starts from the plain StoreSettings for `prefix` and switches it to the TLS listener. `ca` is a
// file name inside BrokerDir(), so "other-ca.crt" becomes BrokerDir() + "/other-ca.crt"; an empty
// `ca` stays empty instead of turning into the folder's path.
MqttSettings Secure(const std::string& prefix, const std::string& user, const std::string& password,
                    const std::string& ca = "ca.crt") {
  MqttSettings s = StoreSettings(prefix);
  s.port = SecurePort();
  s.tls = true;
  s.caFile = ca.empty() ? "" : BrokerDir() + "/" + ca;  // none: no CA file at all
  s.username = user;
  s.password = password;
  return s;
}

TEST(SecureMqttStore, ConnectsWithTheRightCredentials) {
  MqttStore store(Secure("secure", "panel", "panel-secret"));
  ASSERT_TRUE(store.WaitReady(std::chrono::seconds(10)));
  store.WriteValue(Name("_hm_zustand"), Variant::Integer(3));
  // The write is sent on the store's thread, so the value is polled for rather than read once.
  EXPECT_TRUE(WaitFor([&] { return Retained(Topic("secure", "_hm_zustand")) == "3"; }));
  // An exact comparison: the URL has the mqtts scheme and carries neither the user name nor the
  // password.
  EXPECT_EQ(StoreUrl(store.Settings()),
            "mqtts://127.0.0.1:" + std::to_string(SecurePort()) + "/secure");
}

TEST(SecureMqttStore, WrongCredentialsOrAStrangeCertificateAreClearErrors) {
  struct Case {
    const char* what;
    MqttSettings settings;
    int32_t number;
    const char* why;
  } cases[] = {
      {"wrong password", Secure("refused", "panel", "wrong-secret"), err::kRefused,
       "refused the connection: Not authorized"},
      {"unknown user", Secure("refused", "nobody", "x"), err::kRefused, "refused the connection"},
      {"certificate of another CA", Secure("refused", "panel", "panel-secret", "other-ca.crt"),
       err::kNotConnected, "certificate verify failed"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    MqttStore store(c.settings);
    std::string text;
    // A store that has not connected yet also fails its reads with kNotConnected, the number the
    // certificate case expects. So the wait ends only when the number and the reason in the text
    // both match.
    EXPECT_TRUE(WaitFor([&] {
      return ErrorOf([&] { store.ReadValue(Name("_hm_send")); }, &text) == c.number &&
             text.find(c.why) != std::string::npos;
    })) << text;
    // A plain substring check: for the unknown user, whose password is "x", a single x anywhere in
    // the message fails it.
    EXPECT_THAT(text, Not(HasSubstr(c.settings.password)));
    // Runs after the wait, when the error has settled, so a write must give the same number as the
    // read.
    EXPECT_EQ(ErrorOf([&] { store.WriteValue(Name("_hm_send"), Variant::Integer(0)); }), c.number);
  }
}

TEST(SecureMqttStore, IsNotSynchronisedUntilItsMarkerComesBack) {
  // This user may not publish the store's marker, so the store never knows that every
  // retained value has arrived, and it refuses to read what it has.
  Publish(Topic("nosync", "_hm_send"), "-1");
  MqttStore store(Secure("nosync", "nosync", "nosync-secret"));
  // Waits for the link alone, since WaitReady could not succeed here; before the link is up, the
  // read below could fail with kNotConnected instead.
  ASSERT_TRUE(WaitFor([&] { return store.Connected(); }));
  std::string text;
  EXPECT_EQ(ErrorOf([&] { store.ReadValue(Name("_hm_send")); }, &text), err::kNotSynchronised);
  EXPECT_EQ(text, kNotSynchronisedText);
  EXPECT_EQ(ErrorOf([&] { store.WriteValue(Name("_hm_send"), Variant::Integer(0)); }),
            err::kNotSynchronised);
  EXPECT_FALSE(store.Ready());
}

TEST(MqttStoreSettings, RefusesWhatItCannotUse) {
  struct Case {
    const char* what;
    MqttSettings settings;
    const char* why;
  } cases[] = {
      {"no unit", StoreSettings("bad", {}), "no unit"},
      {"TLS without CA", Secure("bad", "u", "p", ""), "TLS needs a CA file"},
      {"unreadable CA", Secure("bad", "u", "p", "missing.crt"), "cannot be read"},
      {"unit twice", StoreSettings("bad", {{"M1", 1}, {"M1", 1}}), "listed twice"},
      {"panel name with '/'", StoreSettings("bad", {{"M1", 1}}, "a/b"), "holds '/'"},
      {"prefix of the broker's own", StoreSettings("$SYS"), "begins with '$'"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text;
    // The constructor itself throws, so no connection is needed and nothing is polled.
    EXPECT_EQ(ErrorOf([&] { MqttStore store(c.settings); }, &text), err::kBadSettings);
    // All the cases share kBadSettings, so only the text shows which check refused the settings.
    EXPECT_THAT(text, HasSubstr(c.why));
  }
}

}  // namespace
}  // namespace tarvik::mqtt
