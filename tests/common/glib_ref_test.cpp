/*
 * Checks the GLib ownership wrappers on real GObjects, watching finalisation through a weak
 * reference. An adopted reference is dropped exactly once even after a move, retain adds a
 * reference of its own, and GOwned frees with the function it names.
 */
#include "common/glib_ref.h"

#include <gtest/gtest.h>

namespace {

// Counts the object's finalisation through a weak reference.
struct Watch {
  explicit Watch(GObject* object) {
    g_object_weak_ref(
        object, [](gpointer done, GObject*) { ++*static_cast<int*>(done); }, &finalised);
  }
  int finalised = 0;
};

TEST(GlibRef, AdoptedReferenceIsDroppedOnce) {
  auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  Watch watch(object);
  {
    common::GRef<GObject> owner(object);
    common::GRef<GObject> moved(std::move(owner));
    EXPECT_FALSE(owner);
    EXPECT_EQ(moved.get(), object);
  }
  EXPECT_EQ(watch.finalised, 1);
}

TEST(GlibRef, RetainedReferenceKeepsTheObject) {
  auto* object = static_cast<GObject*>(g_object_new(G_TYPE_OBJECT, nullptr));
  Watch watch(object);
  {
    // retain adds its own reference, so the object outlives the creator's unref until extra leaves
    // the scope.
    auto extra = common::GRef<GObject>::retain(object);
    g_object_unref(object);  // the creator's reference
    EXPECT_EQ(watch.finalised, 0);
  }
  EXPECT_EQ(watch.finalised, 1);
}

TEST(GlibRef, OwnedMemoryIsFreedWithItsFunction) {
  common::GChars text(g_strdup("freed by g_free"));
  EXPECT_STREQ(text.get(), "freed by g_free");
  common::GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new("abc", 3));
  EXPECT_EQ(g_bytes_get_size(bytes.get()), 3u);
  common::GOwned<GBytes, g_bytes_unref> none(nullptr);  // a null owner frees nothing
  EXPECT_FALSE(none);
}

}  // namespace
