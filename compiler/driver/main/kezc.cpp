/*
 * Prepares process-wide state before any compile work, then passes the arguments after the program
 * name to run_kezc and returns what deliver makes of its result.
 */
#include <string>
#include <vector>

#include "compiler/driver/heap.hpp"
#include "common/core/stop.hpp"
#include "compiler/driver/command.hpp"
#include "compiler/driver/file_io.hpp"

int main(int argc, char** argv) {
  kez::driver::tune_heap_for_batch_run();
  kez::driver::set_free_at_end(false);
  kez::core::set_program_prefix("kezc: internal error: ");
  kez::driver::remove_temporaries_on_interrupt();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return kez::driver::deliver(kez::driver::run_kezc(args), stdout, stderr);
}
