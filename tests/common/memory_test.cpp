// try_allocate: null instead of an exception for every count new[] would refuse, on both
// sides of the largest array an object may span.
#include <cstddef>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "common/memory.h"

namespace orv {
namespace {

struct Entry48 {
    int32_t words[7];
    int64_t position;
    double duration;
};
static_assert(sizeof(Entry48) == 48);

template <class T>
void expect_refusals_without_throwing(const char* type_name) {
    SCOPED_TRACE(type_name);
    constexpr size_t object_limit = static_cast<size_t>(PTRDIFF_MAX) / sizeof(T);
    const struct {
        const char* name;
        size_t count;
    } refused[] = {
        {"one element more than PTRDIFF_MAX bytes hold", object_limit + 1},
        {"SIZE_MAX bytes' worth", SIZE_MAX / sizeof(T)},
        {"one element more than SIZE_MAX bytes hold", SIZE_MAX / sizeof(T) + 1},
        {"SIZE_MAX elements", SIZE_MAX},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // A throw would end the test at try_allocate's noexcept.
        EXPECT_EQ(try_allocate<T>(c.count), nullptr);
    }
    EXPECT_NE(try_allocate<T>(0), nullptr) << "no elements still gives an allocation";
    EXPECT_NE(try_allocate<T>(1000), nullptr);
}

TEST(try_allocate, refuses_every_count_new_would_throw_for) {
    expect_refusals_without_throwing<int16_t>("int16_t");
    expect_refusals_without_throwing<float>("float");
    expect_refusals_without_throwing<Entry48>("48-byte entry");
}

} // namespace
} // namespace orv
