// In-place, unstable sort by the element type's own Compare. Lists that reach
// the wire are sorted with this before they are written.
#ifndef KIV_UTILS_SORT_H_
#define KIV_UTILS_SORT_H_

#include <algorithm>
#include <concepts>
#include <span>
#include <vector>

namespace kiv::utils {

template <class T>
concept Comparable = requires(const T& a, const T& b) {
  { a.Compare(b) } -> std::convertible_to<int>;
};

template <Comparable T>
void Sort(std::span<T> list) {
  // Introsort: quicksort with a heapsort fallback; not stable.
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.Compare(b) < 0; });
}

template <Comparable T>
void Sort(std::vector<T>& list) {
  Sort(std::span<T>(list));
}

}  // namespace kiv::utils

#endif  // KIV_UTILS_SORT_H_
