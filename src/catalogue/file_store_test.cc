#include "catalogue/file_store.h"

#include <gtest/gtest.h>

namespace catalogue {
namespace {

TEST(FileStore, SnapshotsAreCopiesAndIndexesStay) {
  fileStore store;
  EXPECT_TRUE(store.snapshot().empty());
  EXPECT_EQ(store.count(), 0);
  const fileEntry e{"/x/a.pdf", "a.pdf", 3, "application/pdf"};
  store.add(e);
  const auto before = store.snapshot();
  store.add(e);  // the same file twice: two entries
  EXPECT_EQ(before.size(), 1u);
  const auto after = store.snapshot();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].path, e.path);
  EXPECT_EQ(store.count(), 2);
}

}  // namespace
}  // namespace catalogue
