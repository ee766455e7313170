/*
 * Combines the CPUs the scheduler allows with the control-group quota and returns the smaller,
 * never less than 1. The quota path reads two /proc files, finds for each hierarchy version the
 * mount and the group path, turns them into a list of directories, and takes the lowest limit read
 * from those. The parsers return nullopt for text they cannot use, which counts as no limit. Many
 * helpers return views into their argument, so the text read from a file must outlive the parsing.
 */
#include "core/pool/processor_count.hpp"

#include <sched.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/pool/thread_count.hpp"

namespace corvane {
namespace cgroup {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' ||
                           text.front() == '\n' || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' ||
                           text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Keeps empty parts: "a,,b" gives three, and an empty text gives one empty part. Callers that want
// none filter them out.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  for (std::string_view line : split(text, '\n')) {
    if (!line.empty()) result.push_back(line);
  }
  return result;
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  for (std::string_view part : split(line, ' ')) {
    if (!part.empty()) result.push_back(part);
  }
  return result;
}

// Compares whole entries, so "cpuset,cpuacct" does not contain "cpu".
bool has_token(std::string_view list, std::string_view token) {
  for (std::string_view part : split(list, ',')) {
    if (part == token) return true;
  }
  return false;
}

// mountinfo writes space, tab, newline and backslash as \ooo.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Requires three octal digits with the first at most 3, which keeps the value within a byte:
    // "\040" gives 0*64 + 4*8 + 0 = 32, a space. A backslash not followed by such digits is copied
    // as it is.
    if (text[i] == '\\' && i + 3 < text.size() &&
        text[i + 1] >= '0' && text[i + 1] <= '3' && text[i + 2] >= '0' &&
        text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
      out += static_cast<char>((text[i + 1] - '0') * 64 +
                               (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Rounds down, so 150000/100000 gives 1 and 50000/100000 gives 0; processor_count raises that 0 to
// 1.
std::optional<std::uint64_t> divide(std::uint64_t quota, std::uint64_t period) {
  if (period == 0) return std::nullopt;
  return quota / period;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::optional<std::uint64_t> cpu_max_limit(std::string_view cpu_max) {
  // The file's final newline has to go first, since fields splits at spaces only and parse_number
  // rejects any other character. "200000 100000\n" gives 2.
  std::vector<std::string_view> parts = fields(trim(cpu_max));
  if (parts.size() != 2) return std::nullopt;
  if (parts[0] == "max") return std::nullopt;
  std::optional<std::uint64_t> quota = parse_number(parts[0]);
  std::optional<std::uint64_t> period = parse_number(parts[1]);
  if (!quota || !period) return std::nullopt;
  return divide(*quota, *period);
}

std::optional<std::uint64_t> cfs_limit(std::string_view quota,
                                       std::string_view period) {
  std::optional<std::uint64_t> q = parse_number(trim(quota));
  std::optional<std::uint64_t> p = parse_number(trim(period));
  if (!q || !p) return std::nullopt;  // includes the quota "-1"
  return divide(*q, *p);
}

std::optional<Mount> find_mount(std::string_view mountinfo, int version) {
  for (std::string_view line : lines(mountinfo)) {
    // Split before unescaping: a space inside a path is still "\040" here and cannot shift the
    // fields after it.
    std::vector<std::string_view> f = fields(line);
    // id parent major:minor root mount-point options [optional...] - type
    // source super-options
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    // The number of optional fields varies, so the type is located from the dash; a line with no
    // dash, or nothing after it, is skipped.
    if (dash + 1 >= f.size()) continue;
    std::string_view type = f[dash + 1];
    bool match = false;
    if (version == 2) {
      match = type == "cgroup2";
    } else if (type == "cgroup" && dash + 3 < f.size()) {
      // Version-1 mounts all share the type "cgroup"; the controllers are told apart by the
      // super-options, the third field after the dash.
      match = has_token(f[dash + 3], "cpu");
    }
    if (match) return Mount{unescape(f[3]), unescape(f[4])};
  }
  return std::nullopt;
}

// Lines have the form id:controllers:path. "0::/a/b" matches version 2 and "4:cpu,cpuacct:/a"
// matches version 1. Only the first two colons separate, so a path may contain more of them.
std::optional<std::string> find_group(std::string_view proc_cgroup,
                                      int version) {
  for (std::string_view line : lines(proc_cgroup)) {
    std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string path(line.substr(second + 1));
    if (version == 2 && id == "0" && controllers.empty()) return path;
    if (version == 1 && has_token(controllers, "cpu")) return path;
  }
  return std::nullopt;
}

// With root "/a", mount point "/m" and group "/a/b/c", the part below the root is "/b/c", and the
// result is "/m/b/c", "/m/b", "/m".
std::vector<std::string> group_directories(const Mount& mount,
                                           std::string_view group) {
  // The part of the group path below the mounted root; a group outside that
  // root is only reachable through the mount point itself.
  std::string_view root = mount.root == "/" ? std::string_view() : mount.root;
  std::string_view relative;
  // The character after the prefix must be a slash or the end, or root "/a" would wrongly claim
  // the group "/ab". Without a match, relative stays empty and only the mount point is returned.
  if (group.substr(0, root.size()) == root &&
      (group.size() == root.size() || group[root.size()] == '/')) {
    relative = group.substr(root.size());
  }
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);

  std::string base = mount.mount_point;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  std::vector<std::string> dirs;
  while (true) {
    dirs.push_back(base + std::string(relative));
    if (relative.empty()) return dirs;
    std::size_t slash = relative.rfind('/');
    // Cuts the last component together with its slash: "/b/c" becomes "/b", then empty, which ends
    // the loop after the mount point itself is added.
    relative = relative.substr(0, slash == std::string_view::npos ? 0 : slash);
  }
}

}  // namespace cgroup

namespace {

std::optional<std::uint64_t> quota_limit() {
  using namespace cgroup;
  std::optional<std::string> mountinfo = read_file("/proc/self/mountinfo");
  std::optional<std::string> groups = read_file("/proc/self/cgroup");
  if (!mountinfo || !groups) return std::nullopt;

  std::optional<std::uint64_t> best;
  // An absent limit leaves best unchanged, so a version without a mount, group or quota cannot
  // hide the other's limit.
  auto consider = [&](std::optional<std::uint64_t> limit) {
    if (limit && (!best || *limit < *best)) best = limit;
  };
  std::optional<Mount> v2 = find_mount(*mountinfo, 2);
  std::optional<std::string> v2_group = find_group(*groups, 2);
  if (v2 && v2_group) {
    // Ancestors are read as well because a group is also bound by the quotas above it. A directory
    // without a readable cpu.max is passed over.
    consider(smallest_limit(group_directories(*v2, *v2_group),
                            [](const std::string& dir) {
                              std::optional<std::string> text =
                                  read_file(dir + "/cpu.max");
                              return text ? cpu_max_limit(*text) : std::nullopt;
                            }));
  }
  std::optional<Mount> v1 = find_mount(*mountinfo, 1);
  std::optional<std::string> v1_group = find_group(*groups, 1);
  if (v1 && v1_group) {
    consider(smallest_limit(
        group_directories(*v1, *v1_group), [](const std::string& dir) {
          std::optional<std::string> quota = read_file(dir + "/cpu.cfs_quota_us");
          std::optional<std::string> period =
              read_file(dir + "/cpu.cfs_period_us");
          return quota && period ? cfs_limit(*quota, *period) : std::nullopt;
        }));
  }
  return best;
}

}  // namespace

std::optional<unsigned> processor_count() {
  std::uint64_t count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    count = static_cast<std::uint64_t>(CPU_COUNT(&set));
  }
  // Reached with 0 when the affinity call fails, as it does if the kernel's mask is larger than
  // cpu_set_t.
  if (count == 0) {
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return std::nullopt;
    count = static_cast<std::uint64_t>(online);
  }
  try {
    if (std::optional<std::uint64_t> limit = quota_limit()) {
      // A quota can only lower the count: 8 CPUs with a limit of 2 give 2, while a limit of 16
      // leaves 8.
      if (*limit < count) count = *limit;
    }
  } catch (...) {
    // An unreadable quota sets no limit.
  }
  if (count == 0) count = 1;
  if (count > 0xFFFFFFFFu) count = 0xFFFFFFFFu;
  return static_cast<unsigned>(count);
}

}  // namespace corvane
