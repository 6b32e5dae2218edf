/*
 * Tests that the store hands out independent copies, keeps entries in the order added, and answers
 * a bad index with an error.
 */
#include "catalogue/file_store.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace catalogue {
namespace {

TEST(FileStore, SnapshotsAreCopiesAndIndexesStay) {
  FileStore store;
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_EQ(store.count(), 0);
  const FileEntry e{"/x/a.pdf", "a.pdf", 3, "application/pdf"};
  store.add(e);
  const auto before = store.snapshot();
  store.add(e);  // the same file twice: two entries
  // The copy taken before the second add still holds one entry, so later additions do not reach
  // it.
  EXPECT_EQ(before.size(), 1u);
  const auto after = store.snapshot();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].path, e.path);
  EXPECT_EQ(store.count(), 2);
}

TEST(FileStore, OneEntryByIndex) {
  FileStore store;
  store.add({"/x/a.pdf", "a.pdf", 3, "application/pdf"});
  store.add({"/x/b.txt", "b.txt", 5, "text/plain"});
  const auto b = store.at(1);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->path, "/x/b.txt");
  EXPECT_EQ(b->name, "b.txt");
  EXPECT_EQ(b->size, 5);
  EXPECT_EQ(b->contentType, "text/plain");
  EXPECT_EQ(store.at(0)->name, "a.pdf");
  // With two entries, these are just below the range, just past it, and the largest index the type
  // can hold.
  for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, INT64_MAX}) {
    const auto missing = store.at(index);
    ASSERT_FALSE(missing.ok()) << index;
    EXPECT_EQ(missing.error().message(), "index out of range") << index;
  }
  // In an empty store even index 0 is out of range.
  EXPECT_FALSE(FileStore().at(0).ok());
}

}  // namespace
}  // namespace catalogue
