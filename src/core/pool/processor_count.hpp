// The number of processors this process may use.
//
// Starts from the CPUs in the process's affinity mask (or, when that cannot be
// read or is empty, the processors online), then applies the CPU quota of the
// control groups the process belongs to: the smallest quota over its own group
// and every group above it, for both control-group versions, rounded down and
// at least 1. The file parsing is kept in small pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// nullopt when the count cannot be determined.
std::optional<unsigned> processor_count();

namespace cgroup {

// Whole CPUs allowed by the contents of a version-2 "cpu.max" file
// ("max P": no limit; "Q P": Q/P rounded down). nullopt: no limit, or text
// that cannot be read as either form.
std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max);

// Whole CPUs allowed by version-1 "cpu.cfs_quota_us" and "cpu.cfs_period_us"
// contents (quota -1: no limit). nullopt as above.
std::optional<std::uint64_t> cfs_limit(std::string_view quota,
                                       std::string_view period);

struct Mount {
  std::string root;         // the hierarchy path mounted there
  std::string mount_point;  // where it is mounted
};

// The mount of the version-2 hierarchy (version 2), or of the version-1
// hierarchy that carries the "cpu" controller (version 1), in the text of
// /proc/self/mountinfo.
std::optional<Mount> find_mount(std::string_view mountinfo, int version);

// The process's group path in the hierarchy of that version, in the text of
// /proc/self/cgroup.
std::optional<std::string> find_group(std::string_view proc_cgroup,
                                      int version);

// The directories of the process's group and of every group above it up to the
// mount point, innermost first.
std::vector<std::string> group_directories(const Mount& mount,
                                           std::string_view group);

// The smallest limit found by `read_limit` over `directories`.
template <class ReadLimit>
std::optional<std::uint64_t> smallest_limit(
    const std::vector<std::string>& directories, ReadLimit read_limit) {
  std::optional<std::uint64_t> best;
  for (const std::string& dir : directories) {
    std::optional<std::uint64_t> limit = read_limit(dir);
    if (limit && (!best || *limit < *best)) best = limit;
  }
  return best;
}

}  // namespace cgroup
}  // namespace corvane
