// SPDX-License-Identifier: LGPL-2.1-or-later
// Tree downloads with requests in flight (the next files' information and
// opening asked ahead, reads ahead within a file): the copy comes out as
// one request at a time makes it, whatever the device does meanwhile, and
// what was asked ahead is closed however the copy ends.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "device_files.h"
#include "e2e_support.h"
#include "local_files.h"

namespace lumafex_e2e {
namespace {

TEST(TreeInFlight, FilesChangedSinceTheWalkArriveAsTheyAreWhenCopied) {
  TempDir served;
  TempDir local;
  // Larger than one request, so that a part of each was read ahead or
  // asked for before the change and the rest after it. The new contents
  // keep the old ones' first bytes, so whichever part came before the
  // change, the copy must end up as the file is now.
  const int64_t kOld = 3 << 20;
  for (int i = 0; i < 6; ++i)
    write_pattern_file(served / ("t/f" + std::to_string(i)), kOld, i);
  const std::vector<std::string> order = walk_order(served / "t");
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  // After the first file, every other one shrinks or grows on the device.
  struct Change {
    TempDir *served;
    const std::vector<std::string> *order;
    int reports = 0;
    static int after_file(long long, long long, void *context) {
      auto *change = static_cast<Change *>(context);
      if (++change->reports != 1)
        return 0;
      for (size_t i = 1; i < change->order->size(); ++i) {
        const std::string name = (*change->order)[i];
        const int seed = std::stoi(name.substr(1));
        const int64_t now = i % 2 == 0 ? (2 << 20) + 100 : 5 << 20;
        write_pattern_file(*change->served / ("t/" + name), now, seed);
      }
      return 0;
    }
  } change{&served, &order};
  const std::string copy = local / "t";
  ASSERT_EQ(AFCDownloadDir(afc.get(), "/t", copy.c_str(), &Change::after_file,
                           &change),
            0);
  EXPECT_EQ(change.reports, 6);
  EXPECT_EQ(snapshot(copy), snapshot(served / "t"));
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

TEST(TreeInFlight, AFailureEndsTheCopyThereInWalkOrderWithNothingLeftOpen) {
  TempDir served;
  TempDir local;
  for (int i = 0; i < 7; ++i)
    write_pattern_file(served / ("t/f" + std::to_string(i)), 40000 + i, i);
  // A named pipe: the device lists it and describes it, but will not open
  // it, so its copy fails, with the next files already asked for.
  ASSERT_EQ(mkfifo((served / "t/pipe").c_str(), 0644), 0);
  const std::vector<std::string> order = walk_order(served / "t");
  size_t failing = 0;
  while (order[failing] != "pipe")
    ++failing;
  AttachedDevice attached({"--afc-root", served.path()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string copy = local / "t";
  const int result =
      AFCDownloadDir(afc.get(), "/t", copy.c_str(), nullptr, nullptr);
  // What the device says of opening a pipe, as a copy of it alone gets.
  const int alone = AFCGetFile(afc.get(), "/t/pipe", (local / "alone").c_str(),
                               nullptr, nullptr);
  EXPECT_NE(result, 0);
  EXPECT_EQ(result, alone);
  for (size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    const std::string local_copy = copy + "/" + order[i];
    if (i < failing)
      EXPECT_EQ(entry_of(local_copy), entry_of(served / ("t/" + order[i])));
    else
      EXPECT_FALSE(exists(local_copy)); // nothing past the failure
  }
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

// A device that did two requests of one kind out of turn, or numbered
// their replies wrongly: its replies out of order are never kept, so no
// copy comes out with one file's bytes in another's place.
class TradedReplyNumbers : public ::testing::TestWithParam<const char *> {};

TEST_P(TradedReplyNumbers, NeverMakeAWrongCopy) {
  TempDir served;
  TempDir local;
  // Equal sizes, so that bytes under the wrong name would pass for a
  // copy; the large one is read in several requests.
  for (int i = 0; i < 6; ++i)
    write_pattern_file(served / ("t/f" + std::to_string(i)), 50000, i);
  write_pattern_file(served / "big", (2 << 20) + 3, 7);
  AttachedDevice attached({"--afc-root", served.path(), "--fault",
                           std::string("trade-reply-numbers=") + GetParam()});
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string big = local / "big";
  EXPECT_EQ(AFCGetFile(afc.get(), "/big", big.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(entry_of(big), entry_of(served / "big"));
  const std::string copy = local / "t";
  EXPECT_EQ(AFCDownloadDir(afc.get(), "/t", copy.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(snapshot(copy), snapshot(served / "t"));
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Operations, TradedReplyNumbers,
                         ::testing::Values("FILE_READ", "FILE_OPEN",
                                           "GET_FILE_INFO"));

// A device that refuses requests in flight, or answers them out of order:
// the connection falls back to one request at a time. A slow device has
// requests in flight whenever the walk lists, makes or removes a folder,
// so those too meet the refusal and must be asked again alone.
struct InFlightFault {
  const char *name;
  std::vector<std::string> faults;
};

class TreeInFlightFallback : public ::testing::TestWithParam<InFlightFault> {};

TEST_P(TreeInFlightFallback, StillGetsTheWholeTree) {
  TempDir served;
  TempDir local;
  for (int i = 0; i < 5; ++i)
    write_pattern_file(served / ("t/f" + std::to_string(i)),
                       i == 2 ? (2 << 20) + 7 : 30000 + i, i);
  make_directories(served / "t/d/e");
  write_pattern_file(served / "t/d/e/g", 5, 9);
  AttachedDevice attached(serving(served.path(), GetParam().faults));
  int status = 0;
  AfcConnection afc(AFCCreateManager(attached.device(), &status));
  ASSERT_TRUE(afc) << "status " << status;

  const std::string copy = local / "t";
  ASSERT_EQ(AFCDownloadDir(afc.get(), "/t", copy.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(snapshot(copy), snapshot(served / "t"));
  // And back up again, into a tree of its own. Whether a write of the
  // large file reaches the device before the one ahead of it is answered
  // depends on the device's speed; one refused so fails this upload (a
  // write's bytes are not kept to be sent again), and the next one, one
  // request at a time, goes through.
  const bool refuses = GetParam().faults.front() == "refuse-in-flight";
  int uploaded =
      AFCUploadDir(afc.get(), copy.c_str(), "/back", nullptr, nullptr);
  if (uploaded == 17 && refuses)
    uploaded = AFCUploadDir(afc.get(), copy.c_str(), "/back", nullptr, nullptr);
  ASSERT_EQ(uploaded, 0);
  EXPECT_EQ(snapshot(served / "back"), snapshot(served / "t"));
  EXPECT_EQ(files_held_after_a_request(attached, afc.get(), served.path()), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TreeInFlightFallback,
    ::testing::Values(InFlightFault{"refuse_in_flight", {"refuse-in-flight"}},
                      InFlightFault{"refuse_in_flight_slowly",
                                    {"refuse-in-flight", "reply-delay-ms=20"}},
                      InFlightFault{"reorder_replies", {"reorder-replies"}},
                      InFlightFault{"trade_reply_numbers",
                                    {"trade-reply-numbers"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace lumafex_e2e
