/*
 * Process entry that hands the arguments to run_desktop and returns its exit code.
 */
#include "main/app/startup.hpp"

int main(int argc, char** argv) {
  return telvanor::run_desktop(argc, argv);
}
