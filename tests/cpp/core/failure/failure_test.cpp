#include "core/failure/failure.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>
#include <string>

namespace corvane {
namespace {

// A scripted write(2): each call takes the next step of `script`.
struct Step {
  ssize_t result;  // bytes written (capped at the request), or -1
  int error;       // errno when result is -1
};
std::vector<Step> script;
std::size_t calls = 0;
std::string written;

ssize_t scripted_write(int, const void* data, std::size_t size) {
  const Step step = calls < script.size() ? script[calls] : Step{-1, EBADF};
  ++calls;
  if (step.result < 0) {
    errno = step.error;
    return -1;
  }
  const std::size_t n = std::min(size, static_cast<std::size_t>(step.result));
  written.append(static_cast<const char*>(data), n);
  return static_cast<ssize_t>(n);
}

struct WriteCase {
  const char* name;
  std::vector<Step> steps;
  bool complete;
  std::size_t calls;
};

TEST(WriteFully, RetriesWhatCanSucceedAndEndsWhatCannot) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);  // a writable descriptor for the wait for room
  const std::string text = "0123456789";
  const WriteCase cases[] = {
      {"pieces", {{4, 0}, {4, 0}, {4, 0}}, true, 3},
      {"interrupted", {{-1, EINTR}, {10, 0}}, true, 2},
      {"full_then_room", {{3, 0}, {-1, EAGAIN}, {-1, EAGAIN}, {10, 0}}, true, 4},
      // A write that makes no progress must end the loop, not repeat forever.
      {"no_progress", std::vector<Step>(1000, Step{0, 0}), false, 1},
      {"stays_full", std::vector<Step>(1000, Step{-1, EAGAIN}), false, 11},
      {"error", {{2, 0}, {-1, EIO}}, false, 2},
  };
  for (const WriteCase& c : cases) {
    script = c.steps;
    calls = 0;
    written.clear();
    EXPECT_EQ(write_fully(pipe_fds[1], text, &scripted_write), c.complete) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.complete) {
      EXPECT_EQ(written, text) << c.name;
    }
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace corvane
