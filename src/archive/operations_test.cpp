// The table of running operations and the progress payload.
#include "archive/operations.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace marvolt::archive {
namespace {

TEST(ArchiveOperations, CancelReachesOnlyARunningOperation) {
  EXPECT_FALSE(cancel_archive_op("never-registered"));
  {
    OperationGuard op("op-a");
    EXPECT_FALSE(op.cancelled());
    EXPECT_TRUE(cancel_archive_op("op-a"));
    EXPECT_TRUE(cancel_archive_op("op-a"));  // a second cancel of the same operation
    EXPECT_TRUE(op.cancelled());
  }
  EXPECT_FALSE(cancel_archive_op("op-a"));  // the operation has ended
}

TEST(ArchiveOperations, TwoOperationsWithOneIdKeepTheLaterCancellable) {
  auto first = std::make_unique<OperationGuard>("shared");
  OperationGuard second("shared");
  EXPECT_TRUE(cancel_archive_op("shared"));
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(first->cancelled());
  first.reset();  // the first one ends and must leave the second one's entry in place
  EXPECT_TRUE(cancel_archive_op("shared"));
}

TEST(ArchiveOperations, PayloadKeysAndOptionalRename) {
  ArchiveProgress p{"op", "done", 1, 2, 3, 4, "", std::nullopt, std::nullopt};
  EXPECT_EQ(boost::json::serialize(progress_json(p)),
            R"({"op_id":"op","phase":"done","files_processed":1,"files_total":2,"bytes_processed":3,)"
            R"("bytes_total":4,"current_file":"","error":null})");
  p.renamed_to = "project_1";
  EXPECT_EQ(progress_json(p).as_object().at("renamed_to"), "project_1");
}

}  // namespace
}  // namespace marvolt::archive
