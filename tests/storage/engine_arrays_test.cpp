/*
 * Checks the storage engine's three array containers through their public calls: TmvIntArray's
 * positional edits, growth and bounds errors, TmvSortedIntArray as a key-to-value map kept in key
 * order, and TBitsArray's byte-wise logic. Two helpers support the checks. One turns an array into
 * a std::vector so whole contents can be compared. The other turns a thrown Exception into its
 * message text, so the exact error wording, which names the method, the index and the count, is
 * part of what is checked.
 */
#include "engine/storage/engine_arrays.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/exception.h"

namespace orv {
namespace {

// Copies the array's items in order into a vector, so whole contents compare with EXPECT_EQ and
// print in full on failure.
std::vector<int32_t> Items(const TmvIntArray& a) {
  return {a.begin(), a.end()};
}

// Runs the action and returns the message of the Exception it throws. A call that throws nothing
// yields "no exception", so an expected error that never comes fails as a plain string mismatch.
// Other exception types are not caught here.
std::string MessageOf(auto&& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no exception";
}

TEST(TmvIntArray, EditsKeepOrder) {
  // The first argument is the starting count, filled with zeros, as the next check shows.
  TmvIntArray a(3, 8, 2);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{0, 0, 0}));
  a[0] = 10;
  a[1] = 20;
  a[2] = 30;
  a.Append(40);
  a.Insert(0, 5);
  // Index 5 equals the count here, so the insert appends; one past the count is refused, as the
  // bounds test shows.
  a.Insert(5, 50);
  // Worked trace: {10,20,30} gains 40 at the end, then 5 in front, then 50 at the end, and
  // Delete(2) drops 20.
  a.Delete(2);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{5, 10, 30, 40, 50}));
  // Move takes the item out and puts it at the target index: 5 goes from the front to the back,
  // then from index 4 back to 1.
  a.Move(0, 4);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{10, 30, 40, 50, 5}));
  a.Move(4, 1);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{10, 5, 30, 40, 50}));
  EXPECT_TRUE(a.Contains(40));
  EXPECT_FALSE(a.Contains(41));
  EXPECT_EQ(a.IndexOf(30), 2);
  a.SetCount(2);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{10, 5}));
}

TEST(TmvIntArray, GrowsAndShrinksThroughManyItems) {
  TmvIntArray a(0, 16, 1);
  for (int32_t i = 0; i < 100000; ++i) a.Append(i);
  ASSERT_EQ(a.Count(), 100000);
  EXPECT_EQ(a[99999], 99999);
  a.SetCount(10);
  // Growing back to 12 shows zeros in the new slots, not the 10 and 11 they held before the
  // shrink.
  a.SetCount(12);
  EXPECT_EQ(Items(a), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0}));
}

TEST(TmvIntArray, RefusesPositionsOutsideTheArray) {
  TmvIntArray a(2);
  EXPECT_EQ(MessageOf([&] { a.Insert(3, 1); }),
            "TmvIntArray.Insert - index out of bounds, index = 3, itemCount = 2");
  EXPECT_EQ(MessageOf([&] { a.Delete(2); }),
            "TmvIntArray.Delete - index out of bounds, index = 2, itemCount = 2");
  EXPECT_EQ(MessageOf([&] { a.Move(0, -1); }),
            "TmvIntArray.Move - index out of bounds, index = -1, itemCount = 2");
  EXPECT_EQ(MessageOf([&] { a.SetCount(-1); }),
            "TmvIntArray.SetCount - index out of bounds, index = -1, itemCount = 2");
  // Each refused call leaves the array as it was.
  EXPECT_EQ(a.Count(), 2);
}

TEST(TmvIntArray, IndexOfFindsTheFirstPlaceAnywhere) {
  TmvIntArray array;
  for (int32_t i = 0; i < 100; ++i) array.Append(1000 + i);
  array.Append(1040);
  array.Insert(50, 7);  // the gap lies inside until the array is searched
  struct Case {
    int32_t value, place;
  };
  // Worked places: the insert at 50 shifts 1050 and everything after it by one, so 1099 ends at
  // 100, while 1040 is found at 40, before its copy appended at the end.
  for (const Case& c : {Case{1000, 0}, Case{1031, 31}, Case{1032, 32}, Case{7, 50}, Case{1040, 40},
                        Case{1099, 100}, Case{1100, -1}, Case{-1, -1}})
    EXPECT_EQ(array.IndexOf(c.value), c.place) << c.value;
  // An empty array reports -1 rather than throwing.
  EXPECT_EQ(TmvIntArray().IndexOf(0), -1);
}

TEST(TmvSortedIntArray, FindsInsertsAndDeletesByKey) {
  TmvSortedIntArray map;
  for (int32_t key : {40, 10, 30, 20}) map.Insert(key, key * 2);
  // Inserting an existing key replaces its value, so the count stays 4.
  map.Insert(30, 7);
  ASSERT_EQ(map.Count(), 4);
  for (int32_t i = 0; i < map.Count(); ++i) EXPECT_EQ(map.Key(i), 10 * (i + 1));
  EXPECT_EQ(map.FindValue(30), 7);
  EXPECT_EQ(map.FindValue(25), -1);
  // FindPosition gives the index where a missing key would go: 25 falls between 20 and 30 at index
  // 2, and 99, past every key, gives the count, 4.
  EXPECT_EQ(map.FindPosition(25), 2);
  EXPECT_EQ(map.FindPosition(99), 4);
  map.Delete(10);
  EXPECT_EQ(map.FindValue(10), -1);
  EXPECT_EQ(map.FindValue(20), 40);
}

TEST(TmvSortedIntArray, DeleteNamesTheMissingKey) {
  TmvSortedIntArray map;
  // An empty map has its own message, without key or count.
  EXPECT_EQ(MessageOf([&] { map.Delete(1); }), "TmvSortedIntArray.Delete - no elements in array!");
  map.Insert(5, 50);
  map.Insert(6, 60);
  EXPECT_EQ(MessageOf([&] { map.Delete(7); }),
            "TmvSortedIntArray.Delete - element not found, key = 7, itemCount = 2!");
  map.Delete(6);
  // A lone element is not taken for another key.
  EXPECT_EQ(MessageOf([&] { map.Delete(7); }),
            "TmvSortedIntArray.Delete - element not found, key = 7, itemCount = 1!");
  EXPECT_EQ(map.FindValue(5), 50);
}

TEST(TBitsArray, LogicByteWise) {
  TBitsArray a(4), b(4);
  a.Set(0, 1);
  a.Set(1, 5);
  b.Set(1, 1);
  b.Set(2, 1);
  TBitsArray inverted = a;
  // Invert works on truth values per byte, not on bits: {1,5,0,0} becomes {0,0,1,1}, so any
  // nonzero byte turns to 0.
  inverted.Invert();
  EXPECT_EQ(std::vector<uint8_t>(inverted.data(), inverted.data() + 4),
            (std::vector<uint8_t>{0, 0, 1, 1}));
  TBitsArray both = a, either = a;
  both.And(b);
  // Or keeps 5 from 5 or 1, so it combines bits rather than truth values; And of 5 and 1 gives 1.
  either.Or(b);
  EXPECT_EQ(std::vector<uint8_t>(both.data(), both.data() + 4), (std::vector<uint8_t>{0, 1, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(either.data(), either.data() + 4),
            (std::vector<uint8_t>{1, 5, 1, 0}));
  a.Fill(1);
  EXPECT_TRUE(a.IsSet(3));
  TBitsArray other(3);
  // Arrays of different counts are refused, and the message names the receiver's count first.
  EXPECT_EQ(MessageOf([&] { a.And(other); }), "TBitsArray.And - arrays differ in count: 4 and 3");
  EXPECT_EQ(MessageOf([&] { a.Or(other); }), "TBitsArray.Or - arrays differ in count: 4 and 3");
}

}  // namespace
}  // namespace orv
