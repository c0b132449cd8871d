// Against the session's real Secret Service (the test command unlocks a gnome-keyring).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "app/platform/stores/libsecret_secure_store.h"

namespace tavirel {
namespace {

using async::runUntilComplete;

// Keys of this test only, so a rerun or a parallel run of another test cannot interfere.
std::string uniqueKey(const std::string& name) {
  // The clock counts microseconds, so a later run gets new keys even when an earlier one left
  // entries behind.
  return "radio-token-test-" + name + "-" + std::to_string(g_get_real_time());
}

class SecureStoreITest : public ::testing::Test {
 protected:
  // Writing to a keyring without a default collection would wait for a person to create
  // one; fail at once with the reason instead.
  void SetUp() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    // A missing service has already set the error, so the second call is skipped and cannot
    // overwrite it.
    SecretCollection* collection =
        service ? secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                   SECRET_COLLECTION_NONE, nullptr, &error)
                : nullptr;
    if (service) g_object_unref(service);
    if (error) {
      // The message is copied because FAIL() returns from SetUp, which leaves no later point to
      // free the error.
      std::string message = error->message;
      g_error_free(error);
      FAIL() << "No Secret Service on the session bus: " << message;
    }
    // An alias that points to no collection gives null without an error, so this case needs its
    // own check.
    if (!collection) FAIL() << "The Secret Service has no default collection (keyring locked?)";
    g_object_unref(collection);
  }

  LibsecretSecureStore store;
};

TEST_F(SecureStoreITest, WritesReadsOverwritesAndDeletes) {
  const std::string key = uniqueKey("cycle");
  const std::string other = uniqueKey("other");

  EXPECT_EQ(runUntilComplete(store.read(key)), std::nullopt);
  runUntilComplete(store.write(key, "token-1"));
  // The second entry shows that overwriting and removing touch just the named key, and its text
  // that non-ASCII values come back unchanged.
  runUntilComplete(store.write(other, "令牌 ✓"));
  EXPECT_EQ(runUntilComplete(store.read(key)), "token-1");

  runUntilComplete(store.write(key, "token-2"));
  EXPECT_EQ(runUntilComplete(store.read(key)), "token-2");
  EXPECT_EQ(runUntilComplete(store.read(other)), "令牌 ✓");

  runUntilComplete(store.remove(key));
  EXPECT_EQ(runUntilComplete(store.read(key)), std::nullopt);
  EXPECT_EQ(runUntilComplete(store.read(other)), "令牌 ✓");
  runUntilComplete(store.remove(key));  // nothing there: no failure
  runUntilComplete(store.remove(other));
}

TEST_F(SecureStoreITest, EntriesCarryAReadableLabelAndOurSchema) {
  const std::string key = uniqueKey("label");
  runUntilComplete(store.write(key, "token"));

  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  // The table was made without destroy functions and borrows both strings, so key must outlive it.
  g_hash_table_insert(attributes, const_cast<char*>("key"), const_cast<char*>(key.c_str()));
  GError* error = nullptr;
  // No schema is passed, so the entry is found by its key alone and its schema name can be checked
  // separately. SECRET_SEARCH_ALL returns all matches, not just the first, so a duplicate would
  // show in the length below.
  GList* items =
      secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  g_hash_table_unref(attributes);
  // The message is evaluated only when the assertion fails, which is when error is not null.
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_EQ(g_list_length(items), 1u);
  auto* item = SECRET_ITEM(items->data);
  gchar* label = secret_item_get_label(item);
  EXPECT_EQ(std::string(label), "Tavirel FM: " + key);
  gchar* schema = secret_item_get_schema_name(item);
  EXPECT_STREQ(schema, LibsecretSecureStore::kSchemaName);
  g_free(schema);
  g_free(label);
  // This drops the list's reference to the item, so item must not be used afterwards.
  g_list_free_full(items, g_object_unref);
  runUntilComplete(store.remove(key));
}

TEST_F(SecureStoreITest, AValueWithANulIsRefusedNotCutShort) {
  const std::string key = uniqueKey("nul");
  // The length is given because the literal alone would end at the NUL: five bytes here, but "ab"
  // if cut short. The read below shows that not even the short form was stored.
  EXPECT_THROW(runUntilComplete(store.write(key, std::string("ab\0cd", 5))), ArgumentError);
  EXPECT_EQ(runUntilComplete(store.read(key)), std::nullopt);
}

}  // namespace
}  // namespace tavirel
