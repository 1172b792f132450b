#include "game_peers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "sim_tracker.h"

namespace integration {

namespace {

bool read_all(int fd, void* data, size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = read(fd, p, size);
    if (got <= 0) return false;
    p += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  return write(fd, data, size) == static_cast<ssize_t>(size);
}

[[noreturn]] void run_child(const TrackerChildOptions& child_options, int control, int answers) {
  sim::Options options;
  options.pipe_name = child_options.pipe_name;
  options.tcp = child_options.pipe_name.empty();
  options.gaze_rate_hz = child_options.gaze_rate_hz;
  options.presence_rate_hz = child_options.presence_rate_hz;
  sim::SimTracker tracker(options);
  bool started = tracker.start();
  std::unique_ptr<sim_services::Simulator> services;
  if (started && !child_options.services_display_for.empty()) {
    services.reset(new sim_services::Simulator());
    for (const std::string& url : child_options.services_display_for) services->set_display(url, simulated_display());
    started = services->start();
  }
  const uint16_t ports[2] = {tracker.tcp_port(), tracker.udp_port()};
  const char ok = started ? 1 : 0;
  if (!write_all(answers, &ok, 1) || !write_all(answers, ports, sizeof(ports)) || !started) _exit(1);
  char what = 0;
  uint32_t value = 0;
  while (read_all(control, &what, 1) && read_all(control, &value, sizeof(value))) {
    if (what == 'b') tracker.send_gaze_burst(value);
    if (what == 'd') tracker.drop_connections();
    if (!write_all(answers, &ok, 1)) break;
  }
  if (services) services->stop();
  tracker.stop();
  _exit(0);
}

}  // namespace

sim_services::DisplayAnswer simulated_display() {
  sim_services::DisplayAnswer display;
  display.display_name = "DISPLAY";
  display.width_mm = 527;
  display.height_mm = 296;
  return display;
}

TrackerChild::TrackerChild(const TrackerChildOptions& options) {
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0) return;
  if (pipe(from_child) != 0) {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(to_child[1]);
    close(from_child[0]);
    run_child(options, to_child[0], from_child[1]);
  }
  close(to_child[0]);
  close(from_child[1]);
  control_ = to_child[1];
  answers_ = from_child[0];
  char ok = 0;
  uint16_t ports[2] = {0, 0};
  ready_ = pid_ > 0 && read_all(answers_, &ok, 1) && ok == 1 && read_all(answers_, ports, sizeof(ports));
  tcp_port_ = ports[0];
  udp_port_ = ports[1];
}

TrackerChild::~TrackerChild() {
  if (control_ >= 0) close(control_);  // the child ends at the end of its commands
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (answers_ >= 0) close(answers_);
}

bool TrackerChild::command(char what, uint32_t value) {
  char ok = 0;
  return control_ >= 0 && write_all(control_, &what, 1) && write_all(control_, &value, sizeof(value)) &&
         read_all(answers_, &ok, 1) && ok == 1;
}

bool TrackerChild::burst(uint32_t count) { return command('b', count); }
bool TrackerChild::drop() { return command('d', 0); }

}  // namespace integration
