// The pointer lists and the word lists: ownership, key order, binary search, token list checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "grades/OObjects.h"
#include "grades/ParseClass.h"

namespace apit8::grades {
namespace {

// Counts its own destruction in a counter that belongs to the test, which lets the list tests tell
// an item that was freed from one that was only taken out. The counter has to outlive the items,
// so each test declares it first. The sorted lists order these items by Key, while the later tests
// use parser words to check name order, text comparison and the handling of brackets and operators
// in token lists.
struct Counted {
  explicit Counted(int* freed, int key = 0) : Freed(freed), Key(key) {}
  ~Counted() { ++*Freed; }
  int* Freed;
  int Key;
};

// Gives the sorted base the two things it searches by: an item's key and a three-way order of
// keys.
class CountedList : public TSortedCollection<Counted, int> {
 public:
  int KeyOf(Counted* AItem) const override { return AItem->Key; }
  // Comparing instead of subtracting keeps the sign right for keys far apart, where a difference
  // could overflow.
  int Compare(const int& a, const int& b) const override { return a < b ? -1 : (a > b ? 1 : 0); }
};

TEST(OwningList, FreesItsItemsOnEveryFreeingPath) {
  int freed = 0;
  {
    TOCollection<Counted> list;
    for (int k = 0; k < 4; ++k) list.Insert(list.Count(), new Counted(&freed));
    // The pointer is fetched before AtFree(0) moves the remaining items down by one; afterwards
    // this item is at index 1.
    Counted* third = list[2];
    list.AtFree(0);
    EXPECT_EQ(freed, 1);
    list.DoFree(third);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(list.Count(), 2);
  }
  EXPECT_EQ(freed, 4);  // the rest with the list
}

TEST(OwningList, FreeAllEmptiesTheList) {
  int freed = 0;
  TOCollection<Counted> list(8);
  for (int k = 0; k < 3; ++k) list.Insert(0, new Counted(&freed));
  list.FreeAll();
  EXPECT_EQ(freed, 3);
  EXPECT_EQ(list.Count(), 0);
}

TEST(OwningList, DeleteTakesOutWithoutFreeing) {
  int freed = 0;
  // The test keeps ownership. If the list freed the item too, it would be destroyed twice.
  auto kept = std::make_unique<Counted>(&freed);
  {
    TOCollection<Counted> list;
    list.Insert(0, kept.get());
    list.Delete(0);
  }
  EXPECT_EQ(freed, 0);
}

TEST(OwningList, IndexOutsideRaisesListError) {
  TOCollection<Counted> list;
  EXPECT_THROW(list.Items(0), EListError);
  // An insertion index may equal the count, which is how the tests append, but 1 is already past
  // the end of an empty list.
  EXPECT_THROW(list.Insert(1, nullptr), EListError);
  try {
    list.Delete(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (3)");
  }
}

TEST(NoOwnerList, NeverFreesItsItems) {
  int freed = 0;
  // Outlives the block with the list, so a count of 0 after the block shows that neither the calls
  // nor the list's destructor freed anything.
  std::vector<std::unique_ptr<Counted>> owner;
  {
    TNoOwnerCollection<Counted> list;
    for (int k = 0; k < 3; ++k) {
      owner.push_back(std::make_unique<Counted>(&freed));
      list.Insert(list.Count(), owner.back().get());
    }
    list.AtFree(0);
    list.FreeAll();
  }
  EXPECT_EQ(freed, 0);
}

TEST(SortedList, KeepsKeyOrderAndIgnoresAnEqualKey) {
  int freed = 0;
  CountedList list;
  for (int key : {5, 1, 3}) ASSERT_TRUE(list.Add(new Counted(&freed, key)));
  // A refused item stays with the caller, so it is held by a unique_ptr; a bare new would leak
  // here.
  auto duplicate = std::make_unique<Counted>(&freed, 3);
  EXPECT_FALSE(list.Add(duplicate.get()));  // neither inserted nor freed
  EXPECT_EQ(freed, 0);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->Key, 1);
  EXPECT_EQ(list[1]->Key, 3);
  EXPECT_EQ(list[2]->Key, 5);
  // Without duplicates IndexOf gives the equal item's place, whatever object is asked for.
  EXPECT_EQ(list.IndexOf(duplicate.get()), 1);
}

TEST(SortedList, AddReplaceHandsBackTheDisplacedItem) {
  int freed = 0;
  CountedList list;
  Counted* first = new Counted(&freed, 2);
  list.Add(first);
  Counted* second = new Counted(&freed, 2);
  // The list gives up the replaced item, and the caller has to free it from then on.
  std::unique_ptr<Counted> displaced(list.AddReplace(second));
  EXPECT_EQ(displaced.get(), first);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list[0], second);
}

TEST(SortedList, WithDuplicatesFindsTheFirstEqualAndTheVeryPointer) {
  int freed = 0;
  CountedList list;
  // Set before the first Add, since it decides whether the second item with key 7 is accepted.
  list.Duplicates = true;
  Counted* a = new Counted(&freed, 7);
  Counted* b = new Counted(&freed, 7);
  Counted* c = new Counted(&freed, 9);
  EXPECT_TRUE(list.Add(a));
  EXPECT_TRUE(list.Add(b));
  EXPECT_TRUE(list.Add(c));
  int index = -1;
  EXPECT_TRUE(list.Search(7, index));
  EXPECT_EQ(index, 0);
  // The order among equal keys is left open, so the expected index is taken from where the item
  // really is.
  EXPECT_EQ(list.IndexOf(a), list[0] == a ? 0 : 1);
  EXPECT_EQ(list.IndexOf(b), list[0] == b ? 0 : 1);
  // Has the key of two stored items but was never added. With duplicates allowed IndexOf looks for
  // the object itself and gives -1, where the list without duplicates gave the equal item's place.
  Counted outsider(&freed, 7);
  EXPECT_EQ(list.IndexOf(&outsider), -1);
}

TEST(ExpressList, SearchGivesTheInsertionPoint) {
  TExpressList words;
  int index = -1;
  EXPECT_FALSE(words.Search("x", index));
  EXPECT_EQ(index, 0);
  words.Add(new TGeneratedVariable("b"));
  words.Add(new TGeneratedVariable("d"));
  // A failed search still sets the index: "c" belongs between "b" at 0 and "d" at 1, so it gives
  // 1. Finding "D" below gives 1 too, and only the return value tells the two cases apart.
  EXPECT_FALSE(words.Search("c", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(words.Search("D", index));
  EXPECT_EQ(index, 1);
}

TEST(ExpressList, AWordOfAnEqualNameIsIgnored) {
  TExpressList words;
  ASSERT_TRUE(words.Add(new TGeneratedVariable("abc")));
  auto again = std::make_unique<TGeneratedVariable>("ABC");
  EXPECT_EQ(again->Name(), "abc");  // names are lower-cased when made
  EXPECT_FALSE(words.Add(again.get()));
  EXPECT_EQ(words.Count(), 1);
  EXPECT_NE(words[0], again.get());
}

TEST(ExpressList, OrdersNamesWithLettersAsCapitalsThenByCodeUnit) {
  TExpressList words;
  // Folding to small letters (61-7A) instead would put "^" and "_" before all the words that begin
  // with a letter. A digit sorts before a letter, so "arctan2" precedes "arctanh".
  for (const char* name : {"_x", "b", "a1", "^", "a", "arctan2", "arctanh", "arctan", "log10", "logn"})
    words.Add(new TGeneratedVariable(name));
  std::vector<std::string> names;
  for (int k = 0; k < words.Count(); ++k) names.push_back(words[k]->Name());
  // "^" (5E) and "_" (5F) come after the capitals A-Z (41-5A); a prefix sorts first.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a1", "arctan", "arctan2", "arctanh", "b",
                                             "log10", "logn", "^", "_x"}));
}

TEST(TextOrder, ComparesUtf16CodeUnits) {
  using detail::CompareUtf16;
  using detail::TFold;
  // U+1F600 is written with a surrogate pair (D83D ...), which sorts before U+FF5A.
  EXPECT_LT(CompareUtf16("\xF0\x9F\x98\x80", "\xEF\xBD\x9A", TFold::None), 0);
  // No language's alphabet applies: é is E9 and comes after z at 7A, just as B at 42 comes before
  // a at 61 while nothing is folded.
  EXPECT_GT(CompareUtf16("\xC3\xA9", "z", TFold::None), 0);
  EXPECT_LT(CompareUtf16("B", "a", TFold::None), 0);
  EXPECT_EQ(CompareUtf16("abc", "ABC", TFold::AsciiUpper), 0);
  EXPECT_LT(CompareUtf16("ab", "abc", TFold::None), 0);
  // A byte that is not UTF-8 is a unit of its own, never equal to a well-formed character.
  EXPECT_NE(CompareUtf16("\xC3", "\xC3\x83", TFold::None), 0);
}

// Token lists built from stand-alone words.
class TokenListTest : public ::testing::Test {
 protected:
  TokenListTest()
      : open("("), close(")"), comma(";"), plus("+", nullptr, 2, TWordForm::Operator, 40),
        times("*", nullptr, 2, TWordForm::Operator, 30), sine("sin", "", nullptr, 1), a("a"),
        b("b"), c("c") {}

  // The list receives pointers to the fixture's own members, and the same word may be appended
  // twice. This works only because a token list does not free its words.
  static void Fill(TExprCollection& list, std::initializer_list<TExprWord*> words) {
    for (TExprWord* w : words) list.Append(w);
  }
  static std::string Text(const TExprCollection& list) {
    std::string text;
    for (int k = 0; k < list.Count(); ++k) text += list[k]->Name();
    return text;
  }

  TLeftBracket open;
  TRightBracket close;
  TComma comma;
  TFunction plus;
  TFunction times;
  TFunction sine;
  TGeneratedVariable a;
  TGeneratedVariable b;
  TGeneratedVariable c;
};

TEST_F(TokenListTest, CheckComparesBracketTotalsOnly) {
  TExprCollection balanced;
  Fill(balanced, {&open, &a, &close});
  EXPECT_NO_THROW(balanced.Check());
  TExprCollection reversed;
  Fill(reversed, {&close, &a, &open});
  EXPECT_NO_THROW(reversed.Check());  // the order is not looked at
  TExprCollection unequal;
  // Two opening brackets against one closing bracket: the totals differ, which is what Check
  // reports.
  Fill(unequal, {&open, &open, &a, &close});
  try {
    unequal.Check();
    FAIL();
  } catch (const EParserException& e) {
    EXPECT_STREQ(e.what(), "Unequal brackets");
  }
}

TEST_F(TokenListTest, EraseExtraBracketsPeelsOnlyEnclosingPairs) {
  struct Case {
    std::vector<TExprWord*> words;
    std::string expected;
  };
  // In "(a)+(b)" the first and last words are brackets but not partners, and removing them would
  // leave "a)+(b". "((a)+b" with its closing bracket loses just the outer pair, and a bracket
  // without a partner stays.
  std::vector<Case> cases = {
      {{&open, &open, &a, &close, &close}, "a"},
      {{&open, &open, &a, &plus, &b, &close, &close}, "a+b"},
      {{&open, &a, &close, &plus, &open, &b, &close}, "(a)+(b)"},
      {{&open, &a}, "(a"},
      {{&open, &open, &a, &close, &plus, &b, &close}, "(a)+b"},
      {{&a}, "a"},
  };
  for (auto& item : cases) {
    TExprCollection list;
    for (TExprWord* w : item.words) list.Append(w);
    list.EraseExtraBrackets();
    EXPECT_EQ(Text(list), item.expected);
  }
}

TEST_F(TokenListTest, NextOperSkipsBracketedWordsAndWordsWithoutArguments) {
  TExprCollection list;
  Fill(list, {&open, &a, &plus, &b, &close, &times, &c});  // (a+b)*c
  // The plus at index 2 is inside the brackets and is passed over, so the result is the times sign
  // at 5.
  EXPECT_EQ(list.NextOper(0), 5);
  // From the last word on there is no operator left, and the count serves as the answer for not
  // found.
  EXPECT_EQ(list.NextOper(6), list.Count());
  TExprCollection call;
  Fill(call, {&sine, &open, &a, &close, &plus, &b});
  // A function that takes an argument counts as an operator, so sine is found at the start index
  // itself. From index 1 the bracketed argument is skipped and the plus at 4 is next.
  EXPECT_EQ(call.NextOper(0), 0);
  EXPECT_EQ(call.NextOper(1), 4);
  // A start beyond the end gives the count as well and raises no error.
  EXPECT_EQ(call.NextOper(99), call.Count());
}

}  // namespace
}  // namespace apit8::grades
