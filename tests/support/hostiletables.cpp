#include "tests/support/hostiletables.h"

#include <cstdio>
#include <limits>
#include <utility>

namespace {

// McIlroy's adversary ("A Killer Adversary for Quicksort"): every value is "gas", above all the
// frozen ones, until a comparison of two gas values freezes one of them to the lowest value not
// given yet: the candidate, the gas value that the last comparisons have met, which is the
// pivot. Each partition then splits off the pivot and little more.
class tadversary {
public:
  explicit tadversary(size_t count) : value_(count, gas) {}

  bool less(uint32_t x, uint32_t y) {
    ++comparisons_;
    if (value_[x] == gas && value_[y] == gas) {
      freeze(x == candidate_ ? x : y);
    }
    if (value_[x] == gas) {
      candidate_ = x;
    } else if (value_[y] == gas) {
      candidate_ = y;
    }
    return value_[x] < value_[y];
  }

  // Values still gas were only ever compared with frozen ones, as greater: frozen in turn, in
  // item order, they keep every answer given.
  std::vector<uint32_t> values() {
    for (uint32_t item = 0; item < value_.size(); ++item) {
      if (value_[item] == gas) {
        freeze(item);
      }
    }
    return value_;
  }

  uint64_t comparisons() const { return comparisons_; }

private:
  static constexpr uint32_t gas = std::numeric_limits<uint32_t>::max();

  void freeze(uint32_t item) { value_[item] = solid_++; }

  std::vector<uint32_t> value_;
  uint32_t solid_ = 0;
  uint32_t candidate_ = 0;
  uint64_t comparisons_ = 0;
};

// The fix-up's quicksort over items, step for step, asking the adversary; the smaller side is
// sorted by a nested call, so that the nesting stays shallow on a quadratic run.
void quicksort(std::vector<uint32_t>& items, int32_t left, int32_t right, tadversary& adversary) {
  auto at = [&](int32_t index) -> uint32_t& { return items[static_cast<size_t>(index)]; };
  while (left < right) {
    const uint32_t pivot = at((left + right) / 2);
    int32_t i = left;
    int32_t j = right;
    do {
      while (adversary.less(at(i), pivot)) {
        ++i;
      }
      while (adversary.less(pivot, at(j))) {
        --j;
      }
      if (i <= j) {
        std::swap(at(i), at(j));
        ++i;
        --j;
      }
    } while (i <= j);
    if (j - left < right - i) {
      if (left < j) {
        quicksort(items, left, j, adversary);
      }
      left = i;
    } else {
      if (i < right) {
        quicksort(items, i, right, adversary);
      }
      right = j;
    }
  }
}

} // namespace

std::vector<uint32_t> quicksortkiller(size_t count, uint64_t* comparisons) {
  tadversary adversary(count);
  std::vector<uint32_t> items(count);
  for (uint32_t item = 0; item < count; ++item) {
    items[item] = item;
  }
  if (count > 0) {
    quicksort(items, 0, static_cast<int32_t>(count) - 1, adversary);
  }
  if (comparisons) {
    *comparisons = adversary.comparisons();
  }
  return adversary.values();
}

std::vector<std::string> hostilenames(size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (uint32_t value : quicksortkiller(count)) {
    char name[32];
    std::snprintf(name, sizeof name, "/hostile/%08u",
                  std::min(value, static_cast<uint32_t>(count - 2)));
    names.emplace_back(name);
  }
  return names;
}

tentrytable tableofnames(const std::vector<std::string>& names) {
  tentrytable table;
  table.reserve(names.size());
  for (const std::string& name : names) {
    auto entry = std::make_unique<tdbentry>();
    entry->rawname = name;
    entry->name.assign(name.begin(), name.end());
    entry->storedsize = static_cast<int32_t>(table.size());
    table.push_back(std::move(entry));
  }
  return table;
}

std::vector<std::u16string> pickednames(size_t count,
                                        const std::function<bool(const std::u16string&)>& pick) {
  std::vector<std::u16string> names;
  for (uint64_t number = 0; names.size() < count; ++number) {
    std::string text = "/cluster/" + std::to_string(number);
    std::u16string name(text.begin(), text.end());
    if (pick(name)) {
      names.push_back(std::move(name));
    }
  }
  return names;
}

std::vector<std::string> nestednames(size_t count, size_t length) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t number = 0; number < count; ++number) {
    std::string name;
    size_t digits = number;
    for (int place = 0; place < 4; ++place, digits /= 26) {
      name += '/';
      name += static_cast<char>('a' + digits % 26);
    }
    for (size_t letter = 0; name.size() + 2 <= length; ++letter) {
      name += '/';
      name += static_cast<char>('a' + letter % 26);
    }
    names.push_back(std::move(name));
  }
  return names;
}
