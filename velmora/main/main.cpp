// The show: assembled, run until the quit key or the last window closes. No argument changes
// what runs, and the exit status is 0 however the run ended.
#include <string>
#include <vector>

#include "quorvel_app/app.hpp"
#include "velmora/src/show_app.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  (void)args;
  quorvel_app::App app;
  velmora::assemble_show(app);
  (void)app.run();
  return 0;
}
