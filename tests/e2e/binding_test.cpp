// The DLL's entry points from load on: the export table, ORV_GetInfo's record, the binding of
// the service table by ORV_Init and ORV_Shutdown. The tests run in file order in one process,
// and the first runs before anything has bound the plug-in.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/harness/plugin.h"
#include "tests/e2e/harness/recording_host.h"

namespace orv::e2e {
namespace {

const Plugin& plugin() { return Plugin::instance(); }

// An empty batch with a result: services 1, 7 and 9 of whatever table is bound.
constexpr const char* empty_batch_trace = "begin_import\nend_import\nimport_result\n";
ImportSpec empty_batch() { return ImportSpec{.file_names = {}}; }
// A batch that would reach every service the plug-in has if it ran.
ImportSpec one_name_batch() { return ImportSpec{.path_prefix = "C:\\", .file_names = {"Y0001.001"}}; }

uint32_t le32(const std::byte* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::to_integer<uint32_t>(p[i]) << (8 * i);
    return v;
}
const char* at_word(uint32_t w) { return reinterpret_cast<const char*>(static_cast<uintptr_t>(w)); }

// Two pages: the first readable and writable, the second no-access, so that reading past a
// table placed at the end of the first faults.
class GuardedTable {
public:
    GuardedTable() {
        base_ = static_cast<std::byte*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        if (base_ != nullptr) VirtualProtect(base_ + page, page, PAGE_NOACCESS, &old);
    }
    ~GuardedTable() {
        if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // `n` entries that end exactly where the no-access page begins.
    const void** entries_before_guard(size_t n) { return reinterpret_cast<const void**>(base_ + page) - n; }
    const void* guard() const { return base_ + page; }
    bool ok() const { return base_ != nullptr; }

private:
    static constexpr size_t page = 4096;
    std::byte* base_ = nullptr;
};

TEST(plugin_state, import_before_any_init_calls_nothing) {
    ASSERT_TRUE(plugin().loaded());
    RecordingHost host;
    for (const auto& spec : {empty_batch(), one_name_batch()}) {
        const ImportOutcome out = run_import(plugin(), host, spec);
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.end_result, ImportRequest::end_result_unset);
    }
    EXPECT_EQ(host.trace().text(), "");
    // Nothing to release yet; a second call finds nothing either.
    plugin().shutdown();
    plugin().shutdown();
    EXPECT_EQ(run_import(plugin(), host, one_name_batch()).result, 0);
    EXPECT_EQ(host.trace().text(), "");
}

TEST(exports, every_entry_point_by_name_decorated_name_and_ordinal) {
    ASSERT_TRUE(plugin().loaded());
    for (const EntryPoint& e : entry_points) {
        SCOPED_TRACE(e.plain);
        void* const by_plain = plugin().by_name(e.plain);
        ASSERT_NE(by_plain, nullptr);
        EXPECT_EQ(plugin().by_name(e.decorated), by_plain);
        EXPECT_EQ(plugin().by_ordinal(e.plain_ordinal), by_plain);
        EXPECT_EQ(plugin().by_ordinal(e.decorated_ordinal), by_plain);
    }
    EXPECT_EQ(plugin().by_ordinal(11), nullptr);
    EXPECT_EQ(plugin().by_name("ORV_Init@12"), nullptr); // only the two documented names
}

TEST(get_info, fills_the_32_byte_record_with_constant_pointers) {
    std::array<std::byte, 40> first{};
    first.fill(std::byte{0xA5});
    ASSERT_EQ(plugin().get_info(first.data()), 0);

    EXPECT_EQ(le32(&first[0]), 32u);  // size
    EXPECT_EQ(le32(&first[4]), 1u);   // info_kind
    EXPECT_EQ(le32(&first[24]), 122u); // code, low word
    EXPECT_EQ(le32(&first[28]), 0u);   // code, high word
    for (size_t i = 32; i < first.size(); ++i) EXPECT_EQ(first[i], std::byte{0xA5}) << "byte " << i;

    const uint32_t labels[] = {le32(&first[8]), le32(&first[12]), le32(&first[20])};
    for (const uint32_t w : labels) {
        ASSERT_NE(w, 0u);
        EXPECT_EQ(std::string(at_word(w), 4), std::string("EH4\0", 4));
    }
    EXPECT_NE(labels[0], labels[1]);
    EXPECT_NE(labels[0], labels[2]);
    EXPECT_NE(labels[1], labels[2]);

    const std::string filter_text =
        "EH4 files(Y*.nnn)|Y*.0??;Y*.1??;Y*.2??;Y*.3??;Y*.4??;Y*.5??;Y*.6??;Y*.7??;Y*.8??;Y*.9??|All files(*.*)|*.*|";
    ASSERT_EQ(filter_text.size(), 107u);
    const std::string filter_field = filter_text + std::string(1, '\0') + std::string(52, ' ');
    ASSERT_NE(le32(&first[16]), 0u);
    EXPECT_EQ(std::string(at_word(le32(&first[16])), 160), filter_field);

    // Any time, into any bytes: the same 32 bytes again.
    std::array<std::byte, 32> second{};
    ASSERT_EQ(plugin().get_info(second.data()), 0);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), 32), 0);
}

// A refused ORV_Init leaves the plug-in unbound: a later import calls no service at all,
// neither of the earlier table nor of the refused one.
TEST(init, refusals_unbind) {
    RecordingHost a, b;
    GuardedTable guarded;
    ASSERT_TRUE(guarded.ok());
    const auto b_services = b.services();
    struct Refusal {
        const char* name;
        int32_t version;
        const void* services;
        int32_t count;
    };
    const Refusal cases[] = {
        {"11 services", 1, b_services.data(), 11},
        {"no services", 1, b_services.data(), 0},
        {"negative count", 1, b_services.data(), -1},
        {"version 2", 2, b_services.data(), 19},
        {"version 0", 0, b_services.data(), 19},
        // Refused before the array is read: its address is a no-access page.
        {"version 2, unreadable array", 2, guarded.guard(), 19},
        {"11 services, unreadable array", 1, guarded.guard(), 11},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        a.clear();
        b.clear();
        ASSERT_EQ(bind(plugin(), a, 12), 0);
        EXPECT_EQ(plugin().init(c.version, c.services, c.count), 1);
        const ImportOutcome out = run_import(plugin(), a, one_name_batch());
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.end_result, ImportRequest::end_result_unset);
        EXPECT_EQ(a.trace().text(), "");
        EXPECT_EQ(b.trace().text(), "");
    }
}

// Count 40 binds 19 slots: the plug-in reads no entry past the 19th (the 20th would be on a
// no-access page) and keeps copies, so overwriting the host's array afterwards changes nothing.
TEST(init, copies_at_most_19_pointers) {
    RecordingHost a, b;
    a.reply_always(slot::import_result, 11);
    b.reply_always(slot::import_result, 22);
    GuardedTable guarded;
    ASSERT_TRUE(guarded.ok());
    const void** table = guarded.entries_before_guard(19);
    const auto a_services = a.services();
    const auto b_services = b.services();
    std::copy(a_services.begin(), a_services.end(), table);

    ASSERT_EQ(plugin().init(1, table, 40), 0);
    std::copy(b_services.begin(), b_services.end(), table);

    const ImportOutcome out = run_import(plugin(), a, empty_batch());
    EXPECT_EQ(out.end_result, 11);
    EXPECT_EQ(a.trace().text(), "begin_import\nend_import\nimport_result -> 11\n");
    EXPECT_EQ(b.trace().text(), "");
}

TEST(init, a_later_init_binds_afresh) {
    RecordingHost a, b;
    struct Step {
        const char* name;
        const RecordingHost* bound;
        int32_t count;
    };
    const Step steps[] = {{"12 services of A", &a, 12}, {"12 services of B", &b, 12}, {"19 of A", &a, 19}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        a.clear();
        b.clear();
        ASSERT_EQ(bind(plugin(), *s.bound, s.count), 0);
        EXPECT_EQ(run_import(plugin(), a, empty_batch()).result, 0);
        EXPECT_EQ((s.bound == &a ? a : b).trace().text(), empty_batch_trace);
        EXPECT_EQ((s.bound == &a ? b : a).trace().text(), "");
    }
}

TEST(shutdown, leaves_the_binding_in_place) {
    RecordingHost host;
    ASSERT_EQ(bind(plugin(), host), 0);
    plugin().shutdown();
    plugin().shutdown();
    EXPECT_EQ(run_import(plugin(), host, empty_batch()).result, 0);
    EXPECT_EQ(host.trace().text(), empty_batch_trace);
    EXPECT_EQ(host.trace().unused_calls(), std::vector<int>{});
}

} // namespace
} // namespace orv::e2e
