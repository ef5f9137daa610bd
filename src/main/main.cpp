/*
 * Enters the desktop program; run_desktop's return value becomes the process exit status.
 */
#include "main/startup.hpp"

int main(int argc, char** argv) {
  return telvanor::run_desktop(argc, argv);
}
