// The read-ahead reader: which reads of the source each range costs, and the bytes it gives,
// at every edge of small windows. Source, window and destination are allocations of exactly
// their size, so that a copy past one of them is caught.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/byte_source.h"
#include "eh4/read_ahead.h"

namespace orv {
namespace {

using Miss = ReadAhead::Miss;
using Call = std::pair<int64_t, size_t>; // offset and length of one read of the source

constexpr size_t file_bytes = 40;

// Byte i of the file: no two neighbours alike, so that a copy from a shifted place shows.
std::byte byte_at(size_t i) { return static_cast<std::byte>((i * 7 + 3) % 251); }

std::unique_ptr<std::byte[]> make_file() {
    auto bytes = std::make_unique<std::byte[]>(file_bytes);
    for (size_t i = 0; i < file_bytes; ++i) bytes[i] = byte_at(i);
    return bytes;
}

// Memory bytes that log every read and fail the ones whose 1-based numbers (counted from the
// first read) are in `failing`.
class LoggingSource final : public ByteSource {
public:
    explicit LoggingSource(std::span<const std::byte> bytes, std::set<int> failing = {})
        : inner_(bytes), failing_(std::move(failing)) {}
    int64_t size() override { return inner_.size(); }
    bool read_at(uint64_t offset, std::span<std::byte> dst) override {
        calls.emplace_back(static_cast<int64_t>(offset), dst.size());
        return failing_.count(++count_) == 0 && inner_.read_at(offset, dst);
    }
    std::vector<Call> calls;

private:
    MemorySource inner_;
    std::set<int> failing_;
    int count_ = 0;
};

struct Step {
    int64_t offset;
    size_t length;
    Miss miss;
    bool ok;
    std::vector<Call> calls; // the source's reads this step makes
};

struct ReadCase {
    const char* name;
    size_t window;
    int64_t file_size; // as the reader is told
    std::set<int> failing;
    std::vector<Step> steps;
};

TEST(read_ahead, reads_each_range_from_the_window_or_the_source) {
    constexpr auto refill = Miss::refill;
    constexpr auto alone = Miss::read_alone;
    constexpr int64_t size = file_bytes;
    const ReadCase cases[] = {
        {"a range in the window costs no read", 8, size, {},
         {{0, 4, refill, true, {{0, 8}}}, {4, 4, refill, true, {}}, {0, 8, refill, true, {}}}},
        {"a range across the window's end reads the window again from its start", 8, size, {},
         {{0, 4, refill, true, {{0, 8}}}, {5, 4, refill, true, {{5, 8}}}, {12, 1, refill, true, {}}}},
        {"a range before the window reads the window from there", 8, size, {},
         {{20, 2, refill, true, {{20, 8}}}, {19, 2, refill, true, {{19, 8}}}}},
        {"a range as long as the window", 8, size, {}, {{3, 8, refill, true, {{3, 8}}}, {3, 8, refill, true, {}}}},
        {"a range longer than the window is read alone and the window kept", 8, size, {},
         {{0, 2, refill, true, {{0, 8}}}, {2, 9, refill, true, {{2, 9}}}, {6, 2, refill, true, {}}}},
        {"the last window ends at the end of the file", 8, size, {},
         {{35, 2, refill, true, {{35, 5}}}, {38, 2, refill, true, {}}, {39, 1, refill, true, {}}}},
        {"a range ending on the file's last byte", 8, size, {}, {{32, 8, refill, true, {{32, 8}}}}},
        {"a range past the end of the file fails", 8, size, {},
         {{36, 5, refill, false, {{36, 5}}}, {40, 1, refill, false, {{40, 1}}}, {100, 2, refill, false, {{100, 2}}}}},
        {"a range past the end after a window there", 8, size, {},
         {{36, 2, refill, true, {{36, 4}}}, {38, 3, refill, false, {{38, 3}}}}},
        {"an empty range costs no read", 8, size, {},
         {{0, 0, refill, true, {}}, {17, 0, refill, true, {}}, {40, 0, refill, true, {}}}},
        {"a negative offset fails without a read", 8, size, {}, {{-1, 1, refill, false, {}}, {-5, 0, refill, false, {}}}},
        {"read alone leaves the window as it was", 8, size, {},
         {{0, 2, refill, true, {{0, 8}}}, {10, 2, alone, true, {{10, 2}}}, {4, 4, alone, true, {}}, {6, 2, refill, true, {}}}},
        {"a failed refill empties the window and reads the range alone", 8, size, {2},
         {{0, 2, refill, true, {{0, 8}}}, {10, 2, refill, true, {{10, 8}, {10, 2}}}, {4, 2, refill, true, {{4, 8}}}}},
        {"a failed range alone fails, and the next read succeeds", 8, size, {1, 2},
         {{10, 2, refill, false, {{10, 8}, {10, 2}}}, {10, 2, refill, true, {{10, 8}}}}},
        {"a window of one byte", 1, size, {},
         {{0, 1, refill, true, {{0, 1}}}, {0, 1, refill, true, {}}, {1, 2, refill, true, {{1, 2}}}, {1, 1, refill, true, {{1, 1}}}}},
        {"no window: every range read alone", 0, size, {}, {{0, 1, refill, true, {{0, 1}}}, {0, 1, refill, true, {{0, 1}}}}},
        {"a file of unknown size: every range read alone", 8, -1, {},
         {{0, 2, refill, true, {{0, 2}}}, {2, 2, refill, true, {{2, 2}}}}},
        {"a file said to be shorter: refills stop at its end", 8, 20, {},
         {{16, 2, refill, true, {{16, 4}}}, {18, 4, refill, true, {{18, 4}}}}},
    };
    const auto file = make_file();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoggingSource source({file.get(), file_bytes}, c.failing);
        auto window = std::make_unique<std::byte[]>(c.window);
        ReadAhead reader(source, c.file_size, {window.get(), c.window});
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + std::to_string(s.length) + " bytes at " +
                         std::to_string(s.offset));
            source.calls.clear();
            auto dst = std::make_unique<std::byte[]>(s.length);
            EXPECT_EQ(reader.read(s.offset, {dst.get(), s.length}, s.miss), s.ok);
            EXPECT_EQ(source.calls, s.calls);
            if (!s.ok) continue;
            for (size_t k = 0; k < s.length; ++k) ASSERT_EQ(dst[k], byte_at(static_cast<size_t>(s.offset) + k)) << "byte " << k;
        }
    }
}

TEST(read_ahead, gives_the_file_s_bytes_after_any_window) {
    // Every pair of ranges in turn, for windows around the ranges' lengths: the second gives
    // the file's bytes exactly when it lies in the file, whatever the first left in the window.
    const auto file = make_file();
    for (const size_t window_bytes : {size_t{1}, size_t{3}, size_t{7}, size_t{16}, size_t{40}, size_t{64}}) {
        SCOPED_TRACE("window of " + std::to_string(window_bytes) + " bytes");
        auto window = std::make_unique<std::byte[]>(window_bytes);
        for (int64_t first = 0; first < static_cast<int64_t>(file_bytes); first += 3) {
            for (int64_t offset = 0; offset <= static_cast<int64_t>(file_bytes) + 1; ++offset) {
                for (size_t length = 1; length <= 9; ++length) {
                    LoggingSource source({file.get(), file_bytes});
                    ReadAhead reader(source, static_cast<int64_t>(file_bytes), {window.get(), window_bytes});
                    std::byte one{};
                    ASSERT_TRUE(reader.read(first, {&one, 1}));
                    auto dst = std::make_unique<std::byte[]>(length);
                    const bool inside = static_cast<size_t>(offset) + length <= file_bytes;
                    ASSERT_EQ(reader.read(offset, {dst.get(), length}), inside)
                        << length << " bytes at " << offset << " after a read at " << first;
                    for (size_t k = 0; inside && k < length; ++k)
                        ASSERT_EQ(dst[k], byte_at(static_cast<size_t>(offset) + k))
                            << length << " bytes at " << offset << " after a read at " << first << ", byte " << k;
                }
            }
        }
    }
}

} // namespace
} // namespace orv
