// Channel records: a change marks its record, reading marks nothing
#include "chips/ChannelRecordsU.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelRecords, EveryRecordIsMarkedAtFirst) {
  const TChannelRecords records;
  EXPECT_EQ(records.Touched(), TChannelRecords::kAll);
}

TEST(ChannelRecords, EditMarksTheRecordItChangesAndReadingMarksNone) {
  TChannelRecords records;
  records.SetTouched(0);
  records.Edit(3).Note = 60;
  records.Edit(15).Volume = 100;
  EXPECT_EQ(records[0].Note + records[3].Volume + records[15].Note, 0);
  EXPECT_EQ(records.Touched(), (1u << 3) | (1u << 15));
  EXPECT_EQ(records[3].Note, 60);
  EXPECT_EQ(records[15].Volume, 100);
  records.SetTouched(1u << 15);  // the session keeps one marked for its next tick
  EXPECT_EQ(records.Touched(), 1u << 15);
}

}  // namespace
