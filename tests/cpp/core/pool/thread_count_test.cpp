/*
 * Table-driven checks of how a thread count is derived: text is parsed into numbers, two settings
 * and a processor count are combined, and cgroup file contents are reduced to a processor limit.
 * The parsing and cgroup helpers receive literal text or an in-memory reader, so their expected
 * results don't depend on the machine. The processor count test at the end queries the running
 * system, so it checks bounds instead of a fixed value.
 */
#include "core/pool/thread_count.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>

#include "core/pool/processor_count.hpp"

namespace corvane {
namespace {

// The whole text must be digits with at most one leading plus; surrounding whitespace, a minus
// sign or trailing characters reject it. Leading zeros stay decimal, so "007" is 7. The largest
// accepted value is 2^64 - 1, and one more yields nullopt instead of wrapping.
TEST(ParseNumber, AcceptsOnlyPlainDecimalNumbers) {
  struct Case {
    const char* text;
    // nullopt means "not a number" and must stay distinct from 0, which is a valid result with its
    // own meaning in the thread count rule.
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"4", 4},
      {"+4", 4},
      {"007", 7},
      {"+0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"+18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},   // 2^64
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++4", std::nullopt},
      {"-3", std::nullopt},
      {"-0", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"4\n", std::nullopt},
      {"abc", std::nullopt},
      {"4a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"4+", std::nullopt},
      {"\xd9\xa4", std::nullopt},  // a non-ASCII digit
  };
  for (const Case& c : cases) {
    // The same text goes in as a C string and as a string_view, and both forms must agree.
    EXPECT_EQ(parse_number(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(parse_number(std::string_view(c.text)), c.value)
        << '"' << c.text << '"';
  }
  // Constructing a string_view from a null pointer is undefined, so null has to be caught while
  // the argument is still a pointer.
  EXPECT_EQ(parse_number(static_cast<const char*>(nullptr)), std::nullopt);
}

// A number that parses but is too large is capped, while one that overflows 64 bits is no number
// and falls through: "100000" gives 65535, but "18446744073709551616" with secondary "7" gives 7.
// The cap also covers a detected count, so 70000 processors give 65535.
TEST(ResolveThreadCount, FollowsTheRule) {
  struct Case {
    const char* primary;
    const char* secondary;
    // Both nullopt and 0 lead to a single thread when the processor count decides.
    std::optional<unsigned> processors;
    unsigned expected;
  };
  const std::optional<unsigned> none;
  const Case cases[] = {
      // The primary setting decides when it is a number of 1 or more.
      {"4", "7", 12, 4},
      {"+4", nullptr, 12, 4},
      {"1", "7", 12, 1},
      // 0 means the processor count and leaves the secondary unread.
      {"0", "7", 12, 12},
      {"+0", "7", 3, 3},
      // Anything else falls to the secondary, then to the processors.
      {nullptr, "7", 12, 7},
      {"", "7", 12, 7},
      {"abc", "7", 12, 7},
      {"-3", "7", 12, 7},
      {" 4", "7", 12, 7},
      {"4 ", "7", 12, 7},
      {"++4", "7", 12, 7},
      {"18446744073709551616", "7", 12, 7},  // overflow: not a number
      {"", "", 12, 12},
      {"abc", "0", 12, 12},
      {nullptr, "-2", 12, 12},
      {nullptr, "+5", 12, 5},
      {nullptr, nullptr, 12, 12},
      // Undetermined processors count as one.
      {nullptr, nullptr, none, 1},
      {"0", "7", none, 1},
      {"x", "0", none, 1},
      {nullptr, nullptr, 0u, 1},
      // Capped.
      {"100000", nullptr, 12, 65535},
      {"65535", nullptr, 12, 65535},
      {"65534", nullptr, 12, 65534},
      {nullptr, "18446744073709551615", 12, 65535},
      {nullptr, nullptr, 70000u, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_thread_count(c.primary, c.secondary, c.processors),
              c.expected)
        << "primary " << (c.primary ? c.primary : "<unset>") << " secondary "
        << (c.secondary ? c.secondary : "<unset>") << " processors "
        << (c.processors ? std::to_string(*c.processors) : "<unknown>");
  }
}

// The text holds a quota and a period, and the limit is their quotient rounded down: 150000 /
// 100000 gives 1. A quota below one period gives 0, which is still a limit and differs from
// nullopt. "max", a missing field or a zero period means no limit.
TEST(CgroupFiles, CpuMaxLimit) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"max 100000", std::nullopt},
      {"200000 100000\n", 2},
      {"150000 100000\n", 1},
      {"50000 100000\n", 0},
      {"400000 100000", 4},
      {"100000 0\n", std::nullopt},
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"100000", std::nullopt},
      {"-1 100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cgroup::cpu_max_limit(c.text), c.limit) << '"' << c.text << '"';
  }
}

// Same division as for the single-file form, but quota and period come as separate texts, and a
// quota of -1 means unlimited. 250000 / 100000 rounds down to 2.
TEST(CgroupFiles, CfsLimit) {
  struct Case {
    const char* quota;
    const char* period;
    std::optional<std::uint64_t> limit;
  };
  const Case cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"300000\n", "100000\n", 3},
      {"250000", "100000", 2},
      {"50000\n", "100000\n", 0},
      {"100000\n", "0\n", std::nullopt},
      {"", "100000", std::nullopt},
      {"abc", "100000", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cgroup::cfs_limit(c.quota, c.period), c.limit)
        << c.quota << " / " << c.period;
  }
}

// In each line the fourth field is the mount's root within its filesystem, the fifth is the mount
// point, and the filesystem type follows the lone dash. The doubled backslash puts a literal \040
// in the text, the octal escape mountinfo uses for a space.
constexpr const char* kMountinfo =
    "22 28 0:21 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 /docker/abc /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 "
    "- cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
    "42 32 0:39 / /sys/fs/cgroup/my\\040unified rw,relatime - cgroup2 cgroup2 "
    "rw\n";

// Version 1 needs a cgroup mount whose options list the cpu controller; version 2 needs a cgroup2
// mount.
TEST(CgroupFiles, FindMount) {
  std::optional<cgroup::Mount> v1 = cgroup::find_mount(kMountinfo, 1);
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->root, "/docker/abc");
  EXPECT_EQ(v1->mount_point, "/sys/fs/cgroup/cpu,cpuacct");

  std::optional<cgroup::Mount> v2 = cgroup::find_mount(kMountinfo, 2);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->root, "/");
  // The escape must be decoded, or the path would not name the real directory.
  EXPECT_EQ(v2->mount_point, "/sys/fs/cgroup/my unified");

  // "cpuset" alone is not the cpu controller.
  EXPECT_FALSE(cgroup::find_mount(
      "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n", 1));
  EXPECT_FALSE(cgroup::find_mount("", 2));
  EXPECT_FALSE(cgroup::find_mount("not a mountinfo line\n", 1));
}

// The cpuset line comes first on purpose of order: matching "cpu" as a mere prefix would return
// "/" instead of the cpu,cpuacct group. Version 2 uses the entry with hierarchy 0 and an empty
// controller list.
TEST(CgroupFiles, FindGroup) {
  const char* proc_cgroup =
      "12:cpuset:/\n"
      "4:cpu,cpuacct:/docker/abc/inner\n"
      "1:name=systemd:/user.slice\n"
      "0::/user.slice/session-1.scope\n";
  EXPECT_EQ(cgroup::find_group(proc_cgroup, 1), "/docker/abc/inner");
  EXPECT_EQ(cgroup::find_group(proc_cgroup, 2), "/user.slice/session-1.scope");
  EXPECT_EQ(cgroup::find_group("0::/\n", 1), std::nullopt);
  EXPECT_EQ(cgroup::find_group("3:cpuset:/a\n", 1), std::nullopt);
  EXPECT_EQ(cgroup::find_group("", 2), std::nullopt);
}

// The mount's root is stripped from the group, the rest is appended to the mount point, and
// parents follow, deepest first, ending with the mount point itself. With root "/docker/abc",
// "/docker/abc/inner" becomes "/inner" below the mount point. The root must match whole path
// components, which is why "/docker/abcdef" doesn't count as inside it.
TEST(CgroupFiles, GroupDirectoriesWalkUpToTheMountPoint) {
  struct Case {
    cgroup::Mount mount;
    const char* group;
    std::vector<std::string> dirs;
  };
  const Case cases[] = {
      {{"/", "/sys/fs/cgroup"},
       "/a/b",
       {"/sys/fs/cgroup/a/b", "/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      {{"/", "/sys/fs/cgroup"}, "/", {"/sys/fs/cgroup"}},
      {{"/", "/sys/fs/cgroup/"}, "/a/", {"/sys/fs/cgroup/a", "/sys/fs/cgroup"}},
      // A container sees the hierarchy from its own group down.
      {{"/docker/abc", "/sys/fs/cgroup/cpu"},
       "/docker/abc/inner",
       {"/sys/fs/cgroup/cpu/inner", "/sys/fs/cgroup/cpu"}},
      {{"/docker/abc", "/sys/fs/cgroup/cpu"},
       "/docker/abc",
       {"/sys/fs/cgroup/cpu"}},
      // A group outside the mounted part: only the mount point is readable.
      {{"/docker/abc", "/sys/fs/cgroup/cpu"},
       "/docker/abcdef",
       {"/sys/fs/cgroup/cpu"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cgroup::group_directories(c.mount, c.group), c.dirs) << c.group;
  }
}

// Groups without a limit are skipped rather than treated as zero, and the result is nullopt when
// no group has one.
TEST(CgroupFiles, SmallestLimitOverTheGroups) {
  const std::map<std::string, std::optional<std::uint64_t>> limits = {
      {"/g/a/b", std::nullopt}, {"/g/a", 3}, {"/g", 6}};
  // at() throws for an unlisted directory, so reading a path that wasn't passed in fails the test.
  auto read = [&](const std::string& dir) { return limits.at(dir); };
  EXPECT_EQ(cgroup::smallest_limit({"/g/a/b", "/g/a", "/g"}, read), 3u);
  EXPECT_EQ(cgroup::smallest_limit({"/g/a/b", "/g"}, read), 6u);
  EXPECT_EQ(cgroup::smallest_limit({"/g/a/b"}, read), std::nullopt);
  EXPECT_EQ(cgroup::smallest_limit({}, read), std::nullopt);
}

// The affinity mask is an upper bound, not the expected value, so a smaller count also passes.
TEST(ProcessorCount, IsAtLeastOneAndWithinTheAffinityMask) {
  std::optional<unsigned> count = processor_count();
  ASSERT_TRUE(count.has_value());
  EXPECT_GE(*count, 1u);
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 selects the calling thread; the assertion stops the test before an unfilled mask is
  // counted.
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_LE(*count, static_cast<unsigned>(CPU_COUNT(&set)));
}

}  // namespace
}  // namespace corvane
