// Pointer lists of the formula evaluator: an owning list, a list that owns nothing, and a list kept
// in the order of a key with binary search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace apit8::grades {

// Raised for an index outside a list: "List index out of bounds (<index>)".
class EListError : public std::out_of_range {
 public:
  explicit EListError(long long AIndex);
};

// A list of object pointers that owns its items: freeing an entry deletes the object.
template <class T>
class TOCollection {
 public:
  explicit TOCollection(int ACapacity = 0) {
    if (ACapacity > 0) FItems.reserve(static_cast<std::size_t>(ACapacity));
  }
  TOCollection(const TOCollection&) = delete;
  TOCollection& operator=(const TOCollection&) = delete;
  virtual ~TOCollection() { FreeAll(); }

  int Count() const { return static_cast<int>(FItems.size()); }
  T* Items(int AIndex) const { return FItems[CheckedIndex(AIndex)]; }
  T* operator[](int AIndex) const { return Items(AIndex); }
  void SetItem(int AIndex, T* AItem) { FItems[CheckedIndex(AIndex)] = AItem; }

  // Inserts at AIndex (0 to Count); the list owns the item from then on (unless it owns nothing).
  void Insert(int AIndex, T* AItem) {
    if (AIndex < 0 || AIndex > Count()) throw EListError(AIndex);
    FItems.insert(FItems.begin() + AIndex, AItem);
  }
  // Takes the entry out of the list without freeing its object.
  void Delete(int AIndex) { FItems.erase(FItems.begin() + CheckedIndex(AIndex)); }
  // Takes up to ACount entries from AIndex on out of the list (fewer when the list ends first).
  void DeleteRange(int AIndex, int ACount) {
    std::size_t first = CheckedIndex(AIndex);
    std::size_t count = ACount > 0 ? static_cast<std::size_t>(ACount) : 0;
    std::size_t last = first + std::min(count, FItems.size() - first);
    FItems.erase(FItems.begin() + first, FItems.begin() + last);
  }
  // Shrinks (without freeing) or grows (with null entries) the list.
  void SetCount(int ACount) {
    if (ACount < 0) throw EListError(ACount);
    FItems.resize(static_cast<std::size_t>(ACount), nullptr);
  }
  // Position of this very pointer, or -1.
  virtual int IndexOf(T* AItem) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (FItems[i] == AItem) return static_cast<int>(i);
    return -1;
  }

  virtual void FreeItem(T* AItem) { delete AItem; }
  void AtFree(int AIndex) {
    T* item = Items(AIndex);
    Delete(AIndex);
    FreeItem(item);
  }
  void DoFree(T* AItem) {
    int index = TOCollection::IndexOf(AItem);
    if (index >= 0) AtFree(index);
  }
  // Frees every item from the first to the last; the list is empty afterwards even when freeing an
  // item fails.
  void FreeAll() {
    std::vector<T*> items = std::exchange(FItems, {});
    for (T* item : items)
      if (item) FreeItem(item);
  }

 protected:
  std::size_t CheckedIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) throw EListError(AIndex);
    return static_cast<std::size_t>(AIndex);
  }

  std::vector<T*> FItems;
};

// A list that never frees its items.
template <class T>
class TNoOwnerCollection : public TOCollection<T> {
 public:
  using TOCollection<T>::TOCollection;
  // The base destructor would free the items; an owner-less list lets them go first.
  ~TNoOwnerCollection() override { this->FItems.clear(); }
  void FreeItem(T*) override {}
};

// An owning list kept in the order of KeyOf(item) by Compare. Without Duplicates, an item whose key
// is already present is not added.
template <class T, class K>
class TSortedCollection : public TOCollection<T> {
 public:
  using TOCollection<T>::TOCollection;

  bool Duplicates = false;

  // Negative, zero or positive, as Key1 sorts before, with or after Key2.
  virtual int Compare(const K& Key1, const K& Key2) const = 0;

  int IndexOf(T* AItem) const override {
    int index = 0;
    if (!Search(KeyOf(AItem), index)) return -1;
    if (!Duplicates) return index;
    while (index < this->Count() && this->FItems[static_cast<std::size_t>(index)] != AItem) ++index;
    return index < this->Count() ? index : -1;
  }

  // Inserts in key order; true when inserted. When an equal item exists (and no duplicates are
  // allowed) the list is left unchanged and the item stays the caller's.
  virtual bool Add(T* AItem) {
    int index = 0;
    if (Search(KeyOf(AItem), index) && !Duplicates) return false;
    this->Insert(index, AItem);
    return true;
  }

  // Takes an equal item out of the list (without freeing it, it is returned to the caller), then
  // adds AItem.
  virtual T* AddReplace(T* AItem) {
    T* displaced = nullptr;
    int index = 0;
    if (Search(KeyOf(AItem), index)) {
      displaced = this->Items(index);
      this->Delete(index);
    }
    Add(AItem);
    return displaced;
  }

  // The key of an item: the item itself unless a descendant says otherwise.
  virtual K KeyOf(T* AItem) const {
    if constexpr (std::is_convertible_v<T*, K>) {
      return AItem;
    } else {
      throw std::logic_error("TSortedCollection::KeyOf must be overridden for this key type");
    }
  }

  // Binary search. Found: Index is the position of an equal item (the first one with Duplicates).
  // Not found: Index is where the key would be inserted.
  virtual bool Search(const K& Key, int& Index) const {
    int low = 0;
    int high = this->Count() - 1;
    bool found = false;
    while (low <= high) {
      int middle = low + (high - low) / 2;
      int c = Compare(KeyOf(this->FItems[static_cast<std::size_t>(middle)]), Key);
      if (c < 0) {
        low = middle + 1;
      } else {
        high = middle - 1;
        if (c == 0) {
          found = true;
          if (!Duplicates) low = middle;
        }
      }
    }
    Index = low;
    return found;
  }
};

}  // namespace apit8::grades
