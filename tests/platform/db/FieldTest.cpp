// Field texts and the in-memory dataset, without a database.
#include <gtest/gtest.h>

#include "platform/db/DataSet.h"
#include "platform/format/FormatSettings.h"

namespace apit8::db {
namespace {

using format::EncodeDate;
using format::EncodeTime;

// One row of the text table: `what` labels the failure message, `text` is the expected asString().
struct TextCase {
  const char* what;
  Field field;
  const char* text;
};

// The value is given as an integer count of the smallest decimal step: 1250 with scale 2 stands
// for 12.50.
Field scaled(int scale, std::int64_t unscaled) {
  Field f("N", FieldType::Numeric, scale);
  f.setScaled(unscaled);
  return f;
}

Field withFloat(FieldType type, double v) {
  Field f("F", type);
  f.setFloat(v);
  return f;
}

// Date and time share one floating-point value, so a timestamp is written as the sum of EncodeDate
// and EncodeTime.
Field withDate(FieldType type, double v) {
  Field f("D", type);
  f.setDateTime(v);
  return f;
}

Field withText(FieldType type, std::string v) {
  Field f("T", type);
  f.setString(std::move(v));
  return f;
}

Field withInt(FieldType type, std::int64_t v) {
  Field f("I", type);
  f.setInteger(v);
  return f;
}

// The expected texts have a decimal comma and day-first dates, so they hold only while the
// Brazilian settings are in force. The last row is a field that never got a value and reads as "".
TEST(FieldText, FollowsTheDatasetTextRules) {
  const TextCase cases[] = {
      {"integer", withInt(FieldType::Integer, -42), "-42"},
      {"bigint", withInt(FieldType::BigInt, 9000000000LL), "9000000000"},
      {"numeric trailing zero dropped", scaled(2, 1250), "12,5"},
      {"numeric whole", scaled(2, 300), "3"},
      {"numeric small negative", scaled(2, -5), "-0,05"},
      {"numeric zero", scaled(2, 0), "0"},
      {"numeric four places", scaled(4, 333), "0,0333"},
      {"numeric large exact", scaled(2, 123456789012345LL), "1234567890123,45"},
      {"double shortest", withFloat(FieldType::Double, 0.1), "0,1"},
      {"double whole", withFloat(FieldType::Double, 7.0), "7"},
      {"date", withDate(FieldType::Date, EncodeDate(2024, 3, 5)), "05/03/2024"},
      {"time", withDate(FieldType::Time, EncodeTime(7, 8, 9, 0)), "07:08:09"},
      {"timestamp", withDate(FieldType::Timestamp, EncodeDate(2024, 3, 5) + EncodeTime(13, 14, 15, 0)),
       "05/03/2024 13:14:15"},
      {"timestamp at midnight keeps the time", withDate(FieldType::Timestamp, EncodeDate(2024, 3, 5)),
       "05/03/2024 00:00:00"},
      {"char without trailing blanks", withText(FieldType::Char, "ab   "), "ab"},
      {"char keeps leading blanks", withText(FieldType::Char, "  ab "), "  ab"},
      {"varchar keeps trailing blanks", withText(FieldType::VarChar, "ab "), "ab "},
      {"null", Field("X", FieldType::Numeric, 2), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field.asString(), c.text) << c.what;
}

// The settings are shared, and fields pick them up when asString() runs. EXPECT checks let the
// test go on after a mismatch, so the Brazilian settings are put back for the tests that follow.
TEST(FieldText, FollowsTheSettingsInForce) {
  format::FormatSettings fs = format::brazilian();
  fs.DecimalSeparator = ".";
  fs.ShortDateFormat = "yyyy-mm-dd";
  fs.DateSeparator = "-";
  format::replace(fs);
  EXPECT_EQ(scaled(2, 1250).asString(), "12.5");
  EXPECT_EQ(withDate(FieldType::Date, EncodeDate(2024, 3, 5)).asString(), "2024-03-05");
  format::replace(format::brazilian());
  EXPECT_EQ(scaled(2, 1250).asString(), "12,5");
}

// An empty string and a zero are values; only a field never set, or one that was cleared, is null.
TEST(FieldValue, NullIsKeptApartFromEmptyAndZero) {
  Field empty("E", FieldType::VarChar);
  empty.setString("");
  EXPECT_FALSE(empty.isNull());
  Field zero("Z", FieldType::Integer);
  zero.setInteger(0);
  EXPECT_FALSE(zero.isNull());
  Field null("N", FieldType::Integer);
  EXPECT_TRUE(null.isNull());
  zero.clear();
  EXPECT_TRUE(zero.isNull());
}

TEST(FieldValue, ConvertsBetweenKindsOrFailsClearly) {
  // 1200 at scale 2 is 12.00 and converts exactly; 1250 is 12.50, and the fraction makes the
  // conversion throw rather than round.
  EXPECT_EQ(scaled(2, 1200).asInteger(), 12);
  EXPECT_THROW(scaled(2, 1250).asInteger(), EDatabaseError);
  EXPECT_DOUBLE_EQ(scaled(2, 1250).asFloat(), 12.5);
  // Blanks around the digits are ignored, while text that is no number throws.
  EXPECT_EQ(withText(FieldType::VarChar, " 17 ").asInteger(), 17);
  EXPECT_THROW(withText(FieldType::VarChar, "abc").asInteger(), EDatabaseError);
  Field n("N", FieldType::Numeric, 2);
  // Text is parsed with the decimal comma in force, stored at scale 2, and printed again without
  // the trailing zero.
  n.setString("12,5");
  EXPECT_EQ(n.asString(), "12,5");
  Field i("I", FieldType::Integer);
  EXPECT_THROW(i.setString("x1"), EDatabaseError);
  // The refused text leaves the field as it was, here still null.
  EXPECT_TRUE(i.isNull());
}

TEST(MemDataSet, RowsAreWalkedFromTheFirst) {
  MemDataSet ds("cdsAux", {{"CODIGO", FieldType::Integer}, {"NOME", FieldType::VarChar}});
  EXPECT_FALSE(ds.active());
  EXPECT_TRUE(ds.eof());
  // append() opens the dataset and moves to the new row, so the field calls after it fill that
  // row.
  ds.append();
  ds.field(0).setInteger(1);
  // Lookup by name ignores case: "nome" finds the column NOME.
  ds.fieldByName("nome").setString("Ana");
  ds.append();
  ds.field(0).setInteger(2);
  ds.field(1).setString("Bia");
  EXPECT_TRUE(ds.active());
  EXPECT_EQ(ds.recordCount(), 2u);

  std::vector<std::string> seen;
  // After the appends the cursor stands on the last row; first() takes it back so that the walk
  // covers both.
  for (ds.first(); !ds.eof(); ds.next()) seen.push_back(ds.field(0).asString() + ds.field(1).asString());
  EXPECT_EQ(seen, (std::vector<std::string>{"1Ana", "2Bia"}));
  EXPECT_TRUE(ds.field(0).isNull());  // past the last row every field reads NULL

  ds.close();
  EXPECT_TRUE(ds.eof());
  // close() keeps the rows: reopening stands on the first one again, with its values intact.
  ds.open();
  EXPECT_EQ(ds.field(1).asString(), "Ana");
  // findField answers a missing name with nullptr, fieldByName with an exception.
  EXPECT_EQ(ds.findField("missing"), nullptr);
  EXPECT_THROW(ds.fieldByName("missing"), EDatabaseError);
}

// Adding a column to a dataset that already has rows must widen those rows too; the old row then
// reads null there, not zero.
TEST(MemDataSet, AColumnAddedLaterIsNullInEarlierRows) {
  MemDataSet ds("m", {{"A", FieldType::Integer}});
  ds.append();
  ds.field(0).setInteger(5);
  ds.addColumn({"B", FieldType::Numeric, 2});
  ds.first();
  EXPECT_EQ(ds.fieldCount(), 2u);
  EXPECT_TRUE(ds.field(1).isNull());
  EXPECT_EQ(ds.field(1).name(), "B");
}

}  // namespace
}  // namespace apit8::db
