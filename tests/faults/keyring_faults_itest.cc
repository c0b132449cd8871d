// The secure store on a real keyring that is locked, with no one to type its password: the
// session's own bus has no prompter to start, as on a desktop whose unlock dialog cannot
// appear. GDBus and libsecret keep their first connection for the life of the process, so
// every case points the session bus at its own bus first (ctest runs each in its own process).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/stores/libsecret_secure_store.h"
#include "app/platform/system/process_runner.h"
#include "tests/support/main_loop_wait.h"
#include "tests/support/private_session_bus.h"
#include "tests/support/temp_dir.h"

namespace tavirel {
namespace {

using namespace std::chrono_literals;

// A private session bus that can start nothing, with an unlocked keyring of password "pw" on it.
class PrivateKeyring {
 public:
  PrivateKeyring() {
    if (!bus_.connection()) return;
    setenv("XDG_DATA_HOME", (bus_.directory() / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", bus_.directory().c_str(), 1);

    ProcessOptions keyring;
    keyring.arguments = {
        "sh", "-c",
        "printf pw | exec gnome-keyring-daemon --foreground --unlock --components=secrets"};
    keyring_ = ChildProcess::start(std::move(keyring));
    ready_ = testing::runMainLoopUntil([&] { return serviceOnBus(); });
  }

  ~PrivateKeyring() {
    if (!keyring_) return;
    keyring_->kill();
    async::runUntilComplete(keyring_->wait());
  }

  bool ready() const { return ready_; }
  std::string diagnostics() const {
    return bus_.diagnostics() + (keyring_ ? keyring_->tail(ProcessOutput::standardError) : "");
  }

  // Locks the default collection, as the session's screen lock or a timeout would.
  bool lock() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_NONE, nullptr, &error)
                : nullptr;
    bool locked = false;
    if (collection) {
      GList* objects = g_list_append(nullptr, collection);
      locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) > 0;
      g_list_free(objects);
      g_object_unref(collection);
    }
    if (service) g_object_unref(service);
    if (error) {
      ADD_FAILURE() << "cannot lock the keyring: " << error->message;
      g_error_free(error);
    }
    return locked;
  }

 private:
  bool serviceOnBus() const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
  }

  testing::PrivateSessionBus bus_;
  std::unique_ptr<ChildProcess> keyring_;
  bool ready_ = false;
};

// How one operation of the store ended.
struct Outcome {
  bool done = false;
  std::optional<std::string> value;
  std::exception_ptr error;
};

template <typename T>
std::shared_ptr<Outcome> start(async::Task<T> task) {
  auto outcome = std::make_shared<Outcome>();
  async::spawn([](async::Task<T> task, std::shared_ptr<Outcome> out) -> async::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
      } else {
        out->value = co_await std::move(task);
      }
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done = true;
  }(std::move(task), outcome));
  return outcome;
}

// A locked entry is neither read as "no saved login", nor kept while it is reported removed.
TEST(KeyringFaultITest, ALockedKeyringThatCannotAskForItsPasswordFailsAsAPlatformError) {
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.ready()) << keyring.diagnostics();
  LibsecretSecureStore store;
  async::runUntilComplete(store.write("radio-token-locked", "token-1"));
  ASSERT_EQ(async::runUntilComplete(store.read("radio-token-locked")), "token-1");
  ASSERT_TRUE(keyring.lock());

  const std::vector<std::pair<std::string, std::function<std::shared_ptr<Outcome>()>>> operations =
      {
          {"read", [&] { return start(store.read("radio-token-locked")); }},
          {"write", [&] { return start(store.write("radio-token-locked", "token-2")); }},
          {"remove", [&] { return start(store.remove("radio-token-locked")); }},
      };
  // One after the other, then all at once.
  std::vector<std::pair<std::string, std::shared_ptr<Outcome>>> outcomes;
  for (const auto& [name, operation] : operations) {
    outcomes.emplace_back(name, operation());
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return outcomes.back().second->done; }, 60s));
  }
  for (const auto& [name, operation] : operations)
    outcomes.emplace_back(name + " at once", operation());
  for (const auto& [name, outcome] : outcomes) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return outcome->done; }, 60s))
        << "the operation never ended";
    EXPECT_FALSE(outcome->value) << *outcome->value;
    ASSERT_TRUE(outcome->error) << "succeeded on a locked keyring";
    EXPECT_THROW(std::rethrow_exception(outcome->error), SecureStorePlatformError);
  }
}

}  // namespace
}  // namespace tavirel
