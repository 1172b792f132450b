// What a game pays for the library: a game loop in this process (60 frames a
// second, Update and the getters a game reads each frame) with its peers in
// processes of their own, the simulated tracker streaming gaze at 120 Hz and
// presence at 30 Hz and the services process head poses at 60 Hz; on the
// legacy road (game <- tracker) and the runtime road (game <- ovren_runtime
// <- tracker). After start-up the loop runs a measured window and reports
// the process's own CPU time a second (user and system, from its usage
// counters), the same less the identical loop with no tracker (the floor of
// the run), CPU time per delivered sample (gaze points and head poses
// handed out by Update), and, when strace is installed, system calls per
// sample over a second window counted by strace attached to this process,
// also less those of the loop with no tracker. A second floor is what one
// wake-up per message costs this machine at the same rates: a thread of this
// process that sleeps in poll on two pipes, fed by a child process at the
// roads' rates, and takes each message with one receive; the roads print
// their net CPU as a multiple of it.
//
//   game_cost_bench [--seconds N] [--syscall-seconds N] [--syscall-table]
//                   [benchmark options]
//
// N defaults to 20 and 10; CTest's smoke run takes one second each.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kavisto/kavisto.h"
#include "platform/ipc.h"
#include "platform/spawn.h"
#include "integration/processes.h"
#include "testsupport/pipe_directory.h"

namespace {

using clock_type = std::chrono::steady_clock;

int g_seconds = 20;
int g_syscall_seconds = 10;
bool g_syscall_table = false;
double g_idle_cpu_ms_per_s = -1.0;
double g_idle_syscalls_per_s = -1.0;
double g_bare_cpu_ms_per_s = -1.0;

// The roads' arrival rates: the tracker's gaze and presence on one pipe, the
// services process's head poses on another.
constexpr int kGazeHz = 120;
constexpr int kPresenceHz = 30;
constexpr int kHeadHz = 60;

// The process's CPU time so far, user and system.
struct Cpu {
  double user = 0;
  double system = 0;
  static Cpu now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return Cpu{seconds(usage.ru_utime), seconds(usage.ru_stime)};
  }
  Cpu operator-(const Cpu& earlier) const { return Cpu{user - earlier.user, system - earlier.system}; }
  double total() const { return user + system; }
};

// One game frame: what a game calls each frame; the samples it was handed.
struct Game {
  OvrenKavisto::IOvrenKavistoApi* api = nullptr;
  uint64_t frame(bool* has_gaze = nullptr) {
    OvrenKavisto::IStreamsProvider* streams = api->GetStreamsProvider();
    api->Update();
    const OvrenKavisto::GazePoint* points = nullptr;
    const OvrenKavisto::HeadPose* poses = nullptr;
    const OvrenKavisto::HMDGaze* hmd = nullptr;
    OvrenKavisto::GazePoint latest;
    OvrenKavisto::HeadPose pose;
    const uint64_t gaze = static_cast<uint64_t>(streams->GetGazePoints(&points));
    const uint64_t heads = static_cast<uint64_t>(streams->GetHeadPoses(&poses));
    benchmark::DoNotOptimize(streams->GetLatestGazePoint(latest));
    benchmark::DoNotOptimize(streams->GetLatestHeadPose(pose));
    benchmark::DoNotOptimize(streams->GetHMDGaze(&hmd));
    benchmark::DoNotOptimize(streams->IsPresent());
    benchmark::DoNotOptimize(api->GetFeatures()->GetExtendedView()->GetTransformation());
    if (has_gaze) *has_gaze = gaze > 0;
    return gaze + heads;
  }
  // Frames at 60 Hz for the given time; the samples handed out.
  uint64_t run(double seconds) {
    const auto period = std::chrono::microseconds(1000000 / 60);
    const auto end =
        clock_type::now() + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
    auto next = clock_type::now();
    uint64_t samples = 0;
    while (clock_type::now() < end) {
      samples += frame();
      next += period;
      std::this_thread::sleep_until(next);
    }
    return samples;
  }
};

// strace attached to this process, all threads, counting calls until it goes.
class SyscallCounter {
 public:
  SyscallCounter() {
    const char* tool = access("/usr/bin/strace", X_OK) == 0 ? "/usr/bin/strace" : nullptr;
    if (!tool) return;
    char folder[] = "/tmp/ovren-game-cost-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    output_ = folder_ + "/strace.txt";
    const std::string pid = std::to_string(getpid());
    const char* arguments[] = {"-f", "-c", "-o", output_.c_str(), "-p", pid.c_str()};
    child_ = platform_child_start(tool, arguments, 6, nullptr);
    // Attached once the tracer shows in our status.
    const auto give_up = clock_type::now() + std::chrono::seconds(5);
    while (child_ && !traced() && clock_type::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    attached_ = child_ && traced();
  }
  ~SyscallCounter() {
    platform_child_release(child_);
    if (!output_.empty()) unlink(output_.c_str());
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  bool attached() const { return attached_; }
  // Detaches strace and reads its total; -1 when there is none.
  long finish(std::string* table) {
    if (!child_) return -1;
    platform_child_stop(child_);
    platform_child_wait(child_, 10000, nullptr);
    std::ifstream in(output_);
    std::string line;
    long total = -1;
    std::ostringstream all;
    while (std::getline(in, line)) {
      all << line << "\n";
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string word; fields >> word;) words.push_back(word);
      if (words.size() >= 5 && words.back() == "total") total = std::strtol(words[3].c_str(), nullptr, 10);
    }
    if (table) *table = all.str();
    return total;
  }

 private:
  static bool traced() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    }
    return false;
  }
  platform_child_t* child_ = nullptr;
  std::string folder_;
  std::string output_;
  bool attached_ = false;
};

// The sending side of the bare floor, in a child process of its own: 64-byte
// messages at the roads' rates until the time is up or the reader has gone.
[[noreturn]] void feed_bare(int tracker, int services, double seconds) {
  const int64_t period_ns[3] = {1000000000 / kGazeHz, 1000000000 / kPresenceHz, 1000000000 / kHeadHz};
  const int fds[3] = {tracker, tracker, services};
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t origin = static_cast<int64_t>(start.tv_sec) * 1000000000 + start.tv_nsec;
  const int64_t end = origin + static_cast<int64_t>(seconds * 1e9);
  int64_t next[3] = {origin, origin, origin};
  char message[64] = {};
  for (;;) {
    int which = 0;
    for (int i = 1; i < 3; ++i) {
      if (next[i] < next[which]) which = i;
    }
    if (next[which] >= end) _exit(0);
    const timespec at{static_cast<time_t>(next[which] / 1000000000), static_cast<long>(next[which] % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    if (send(fds[which], message, sizeof message, MSG_NOSIGNAL) < 0) _exit(0);
    next[which] += period_ns[which];
  }
}

// The floor of one wake-up per message: this process's CPU while a thread
// sleeps in poll on the two pipes and takes each message with one receive.
void BM_BareWakeups(benchmark::State& state) {
  int tracker[2];
  int services[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, tracker) != 0) return state.SkipWithError("no socket pair");
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, services) != 0) {
    close(tracker[0]);
    close(tracker[1]);
    return state.SkipWithError("no socket pair");
  }
  const pid_t child = fork();
  if (child == 0) feed_bare(tracker[1], services[1], g_seconds + 1.0);
  close(tracker[1]);
  close(services[1]);
  if (child < 0) {
    close(tracker[0]);
    close(services[0]);
    return state.SkipWithError("no child");
  }
  for (auto _ : state) {
    uint64_t messages = 0;
    const auto started = clock_type::now();
    const auto end =
        started + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(g_seconds));
    const Cpu before = Cpu::now();
    std::thread reader([&] {
      pollfd fds[2] = {{tracker[0], POLLIN, 0}, {services[0], POLLIN, 0}};
      char buffer[4096];
      while (clock_type::now() < end) {
        if (poll(fds, 2, 100) <= 0) continue;
        for (pollfd& fd : fds) {
          if ((fd.revents & POLLIN) != 0 && recv(fd.fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++messages;
        }
      }
    });
    reader.join();
    const Cpu used = Cpu::now() - before;
    const double wall = std::chrono::duration<double>(clock_type::now() - started).count();
    state.SetIterationTime(wall);
    g_bare_cpu_ms_per_s = 1000.0 * used.total() / wall;
    state.counters["cpu_ms_per_s"] = g_bare_cpu_ms_per_s;
    state.counters["core_pct"] = g_bare_cpu_ms_per_s / 10.0;
    state.counters["messages_per_s"] = messages / wall;
    if (messages > 0) state.counters["cpu_us_per_message"] = 1e6 * used.total() / messages;
  }
  close(tracker[0]);
  close(services[0]);
  waitpid(child, nullptr, 0);
}

uint16_t free_port(platform_socket_type_t type) {
  platform_handle_t socket = PLATFORM_INVALID_HANDLE;
  uint16_t port = 0;
  if (platform_socket_bind_loopback(0, type, &socket, &port) != PLATFORM_IPC_OK) return 0;
  platform_handle_close(&socket);
  return port;
}

// Start-up, then the CPU window and the system-call window.
void measure(benchmark::State& state, bool tracker) {
  Game game;
  game.api = GetApi("game cost bench", 9, 0, 0, false);
  if (game.api == nullptr) return state.SkipWithError("no API");
  OvrenKavisto::Rectangle screen;
  screen.Right = 1920;
  screen.Bottom = 1080;
  game.api->GetTrackerController()->TrackRectangle(screen);
  const auto ready_by = clock_type::now() + std::chrono::seconds(20);
  bool flowing = false;
  while (tracker && !flowing && clock_type::now() < ready_by) {
    game.frame(&flowing);
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  if (tracker && !flowing) {
    game.api->Shutdown();
    return state.SkipWithError("no gaze reached the game");
  }
  // Start-up settles: the first second (less in a short run) is not measured.
  game.run(g_seconds < 4 ? g_seconds / 4.0 : 1.0);
  for (auto _ : state) {
    const auto started = clock_type::now();
    const Cpu before = Cpu::now();
    const uint64_t samples = game.run(g_seconds);
    const Cpu used = Cpu::now() - before;
    const double cpu = used.total();
    const double wall = std::chrono::duration<double>(clock_type::now() - started).count();
    state.SetIterationTime(wall);
    const double cpu_ms_per_s = 1000.0 * cpu / wall;
    state.counters["cpu_ms_per_s"] = cpu_ms_per_s;
    state.counters["user_ms_per_s"] = 1000.0 * used.user / wall;
    state.counters["sys_ms_per_s"] = 1000.0 * used.system / wall;
    state.counters["samples_per_s"] = samples / wall;
    if (!tracker) g_idle_cpu_ms_per_s = cpu_ms_per_s;
    if (tracker && g_idle_cpu_ms_per_s >= 0) {
      const double net = cpu_ms_per_s - g_idle_cpu_ms_per_s;
      state.counters["idle_cpu_ms_per_s"] = g_idle_cpu_ms_per_s;
      state.counters["net_cpu_ms_per_s"] = net;
      state.counters["net_core_pct"] = net / 10.0;
      if (samples > 0) state.counters["net_cpu_us_per_sample"] = 1000.0 * net * wall / samples;
      if (g_bare_cpu_ms_per_s > 0) {
        state.counters["bare_cpu_ms_per_s"] = g_bare_cpu_ms_per_s;
        state.counters["x_bare"] = net / g_bare_cpu_ms_per_s;
      }
    }
    if (tracker && samples > 0) state.counters["cpu_us_per_sample"] = 1e6 * cpu / samples;
    if (g_syscall_seconds <= 0) continue;
    SyscallCounter counter;
    if (!counter.attached()) continue;
    const auto counting = clock_type::now();
    const uint64_t counted = game.run(g_syscall_seconds);
    const double counted_wall = std::chrono::duration<double>(clock_type::now() - counting).count();
    std::string table;
    const long calls = counter.finish(&table);
    if (g_syscall_table) printf("%llu samples\n%s", static_cast<unsigned long long>(counted), table.c_str());
    if (calls < 0) continue;
    state.counters["syscalls_per_s"] = calls / counted_wall;
    if (!tracker) g_idle_syscalls_per_s = calls / counted_wall;
    if (!tracker || counted == 0) continue;
    state.counters["syscalls_per_sample"] = static_cast<double>(calls) / counted;
    if (g_idle_syscalls_per_s >= 0) {
      state.counters["net_syscalls_per_sample"] = (calls - g_idle_syscalls_per_s * counted_wall) / counted;
    }
  }
  game.api->Shutdown();
}

std::string lifetime() { return std::to_string(60 + 2 * (g_seconds + g_syscall_seconds)); }

bool start_services(std::vector<std::string> extra_display_urls, std::unique_ptr<integration::Process>* out) {
  std::vector<std::string> arguments = {OVREN_SERVICES_PROGRAM, "--seconds", lifetime(), "--head-rate",
                                        std::to_string(kHeadHz)};
  for (const std::string& url : extra_display_urls) {
    arguments.push_back("--display");
    arguments.push_back(url + "=DISPLAY,527,296");
  }
  out->reset(new integration::Process(arguments));
  return (*out)->running() && integration::await_pipe("riventaservices");
}

void BM_GameWithoutTracker(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  std::unique_ptr<integration::Process> services;
  if (!start_services({}, &services)) return state.SkipWithError("no services");
  measure(state, false);
}

void BM_GameLegacyRoad(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  std::unique_ptr<integration::Process> services;
  if (!start_services({"ovren-qlp://simulated"}, &services)) return state.SkipWithError("no services");
  integration::Process tracker({OVREN_TRACKER_PROGRAM, "--pipe", "simulated", "--gaze-rate", std::to_string(kGazeHz),
                                "--presence-rate", std::to_string(kPresenceHz), "--seconds", lifetime()});
  if (!integration::await_pipe("OVREN-simulated")) return state.SkipWithError("no simulated tracker");
  measure(state, true);
}

void BM_GameRuntimeRoad(benchmark::State& state) {
  testsupport::PipeDirectory pipes;
  std::unique_ptr<integration::Process> services;
  if (!start_services({"ovren-hxp://simulated"}, &services)) return state.SkipWithError("no services");
  const std::string tcp = std::to_string(free_port(PLATFORM_SOCKET_STREAM));
  const std::string udp = std::to_string(free_port(PLATFORM_SOCKET_DATAGRAM));
  integration::Process tracker({OVREN_TRACKER_PROGRAM, "--tcp", "--tcp-port", tcp, "--udp-port", udp, "--gaze-rate",
                                std::to_string(kGazeHz), "--presence-rate", std::to_string(kPresenceHz), "--seconds",
                                lifetime()});
  integration::Process runtime({OVREN_RUNTIME_PROGRAM, "--tracker", "kuv-tcp://127.0.0.1", "--name", "simulated",
                                "--tcp-port", tcp, "--udp-port", udp, "--seconds", lifetime()});
  if (!integration::await_pipe("OVRENHXP-simulated", 10000)) return state.SkipWithError("no runtime");
  measure(state, true);
}

}  // namespace

int main(int argc, char** argv) {
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      g_seconds = atoi(argv[++i]) > 0 ? atoi(argv[i]) : 1;
    } else if (strcmp(argv[i], "--syscall-seconds") == 0 && i + 1 < argc) {
      g_syscall_seconds = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--syscall-table") == 0) {
      g_syscall_table = true;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // The floors run first: the roads subtract the first and compare with the second.
  benchmark::RegisterBenchmark("BM_GameWithoutTracker", BM_GameWithoutTracker)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_BareWakeups", BM_BareWakeups)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_GameLegacyRoad", BM_GameLegacyRoad)->UseManualTime()->Iterations(1);
  benchmark::RegisterBenchmark("BM_GameRuntimeRoad", BM_GameRuntimeRoad)->UseManualTime()->Iterations(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
