#include "app/platform/stores/libsecret_secure_store.h"

#include <libsecret/secret.h>

namespace tavirel {

namespace {
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s{};
    s.name = LibsecretSecureStore::kSchemaName;
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = LibsecretSecureStore::kKeyAttribute;
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &value;
}

// Throws the store's error for `error` (which it frees) when there is one.
void check(GError* error) {
  if (!error) return;
  auto failure = secureStoreError(error);
  g_error_free(error);
  std::rethrow_exception(failure);
}

// Fails when an entry of `key` is locked; with `ask`, after the keyring was asked to unlock it
// (its password prompt, on a desktop) and the prompt was dismissed or could not be shown. The
// lookups below pass over locked entries in silence: a locked keyring would read as "no saved
// login" and keep a token it was told to remove. Only reading asks: two prompts at once can
// leave one of them unanswered for ever.
async::Task<void> requireUnlocked(std::string key, bool ask) {
  GHashTable* attributes =
      secret_attributes_build(schema(), LibsecretSecureStore::kKeyAttribute, key.c_str(), nullptr);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    secret_service_search(
        nullptr, schema(), attributes,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL |
                                       (ask ? SECRET_SEARCH_UNLOCK : SECRET_SEARCH_NONE)),
        nullptr, done, data);
  });
  g_hash_table_unref(attributes);
  GError* error = nullptr;
  GList* items = secret_service_search_finish(nullptr, result, &error);
  check(error);
  bool locked = false;
  for (GList* item = items; item; item = item->next) {
    locked = locked || secret_item_get_locked(SECRET_ITEM(item->data));
  }
  g_list_free_full(items, g_object_unref);
  if (locked) throw SecureStorePlatformError("the keyring is locked");
}
}  // namespace

std::exception_ptr secureStoreError(const GError* error) {
  const bool timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
                        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
  // libsecret's messages name the operation or the service, never a stored value.
  const std::string message = error->message ? error->message : "unknown failure";
  if (timedOut) return std::make_exception_ptr(SecureStoreTimeoutError(message));
  return std::make_exception_ptr(SecureStorePlatformError(message));
}

async::Task<std::optional<std::string>> LibsecretSecureStore::read(std::string key) {
  co_await requireUnlocked(key, true);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    secret_password_lookup(schema(), nullptr, done, data, kKeyAttribute, key.c_str(), nullptr);
  });
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_finish(result, &error);
  check(error);
  if (!secret) co_return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  co_return value;
}

async::Task<void> LibsecretSecureStore::write(std::string key, std::string value) {
  // The keyring keeps C strings; a value cut short at a NUL would be stored wrongly.
  if (value.find('\0') != std::string::npos) {
    throw ArgumentError("A secure store value cannot contain a NUL character");
  }
  const std::string label = "Tavirel FM: " + key;
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                          nullptr, done, data, kKeyAttribute, key.c_str(), nullptr);
  });
  GError* error = nullptr;
  const gboolean stored = secret_password_store_finish(result, &error);
  check(error);
  if (!stored) throw SecureStorePlatformError("the entry was not stored");
}

async::Task<void> LibsecretSecureStore::remove(std::string key) {
  co_await requireUnlocked(key, false);
  async::AsyncResult result = co_await async::gio([&](GAsyncReadyCallback done, gpointer data) {
    secret_password_clear(schema(), nullptr, done, data, kKeyAttribute, key.c_str(), nullptr);
  });
  GError* error = nullptr;
  // False without an error only means there was nothing to remove.
  secret_password_clear_finish(result, &error);
  check(error);
}

}  // namespace tavirel
